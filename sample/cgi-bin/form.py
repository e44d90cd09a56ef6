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
page = ("Content-type: text/html; charset=utf-8\n\n"
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Your form</title>\n"
        "<link rel=\"stylesheet\" href=\"/style.css\"></head><body>\n"
        "<h1>You sent</h1>\n<table>\n%s</table>\n<p><a href=\"/form.htm\">Back</a></p>\n"
        "</body></html>\n" % rows)
# UTF-8 whatever the locale the server runs in.
sys.stdout.buffer.write(page.encode("utf-8"))
