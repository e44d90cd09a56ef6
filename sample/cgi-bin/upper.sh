#!/bin/sh
# A filter: the file asked for arrives on standard input (a POST's body
# for a POST) and leaves upper-cased. Bound in dorvel.cfg:
#   [filter]
#   .up = cgi-bin/upper.sh
tr '[:lower:]' '[:upper:]'
