#!/usr/bin/env python3
"""Answers a form: every field posted (or given in the query) in a table,
HTML-escaped, so that what a visitor types is shown as text."""
import html
import os
import sys
import urllib.parse


def fields():
    if os.environ.get("REQUEST_METHOD") == "POST":
        length = int(os.environ.get("CONTENT_LENGTH") or 0)
        data = sys.stdin.buffer.read(length).decode("utf-8", "replace")
    else:
        data = os.environ.get("QUERY_STRING", "")
    return urllib.parse.parse_qsl(data, keep_blank_values=True)


rows = "".join("<tr><td>%s</td><td>%s</td></tr>\n" % (html.escape(name), html.escape(value))
               for name, value in fields())
sys.stdout.write("Content-type: text/html\n\n"
                 "<html><head><title>Your form</title></head><body>\n"
                 "<h1>You sent</h1>\n<table>\n%s</table>\n</body></html>\n" % rows)
