#!/bin/sh
# The smallest CGI program: a header line, the empty line that ends the
# header, then the page.
echo "Content-type: text/html; charset=utf-8"
echo
echo "<!DOCTYPE html>"
echo "<html><head><meta charset=\"utf-8\"><title>Hello</title>"
echo "<link rel=\"stylesheet\" href=\"/style.css\"></head><body>"
echo "<h1>Hello from a CGI program</h1>"
echo "<p>You asked for $SCRIPT_NAME with the method $REQUEST_METHOD"
echo "from $REMOTE_ADDR; the server is $SERVER_SOFTWARE.</p>"
echo "<p><a href=\"/\">Back</a></p>"
echo "</body></html>"
