#!/bin/sh
# Shows the variables the server sets for a CGI program, one a line, sorted:
# /cgi-bin/env.sh/a/b?x=1 has PATH_INFO=/a/b and QUERY_STRING=x=1. The
# server's own environment, which programs also inherit, is left out of
# the page.
echo "Content-type: text/plain; charset=utf-8"
echo
env | LC_ALL=C sort | grep -E '^(GATEWAY_INTERFACE|SERVER_[A-Z]*|REQUEST_METHOD|SCRIPT_[A-Z]*|PATH_INFO|PATH_TRANSLATED|DOCUMENT_ROOT|CGI_[A-Z]*|QUERY_STRING|CONTENT_[A-Z]*|REMOTE_[A-Z]*|HTTP_[A-Z0-9_]*|FORM_[A-Za-z0-9_]*)='
