#!/bin/sh
# The smallest CGI program: a header line, the empty line that ends the
# header, then the page.
echo "Content-type: text/html"
echo
echo "<html><head><title>Hello</title></head><body>"
echo "<h1>Hello from a CGI program</h1>"
echo "<p>You asked for $SCRIPT_NAME with the method $REQUEST_METHOD"
echo "from $REMOTE_ADDR; the server is $SERVER_SOFTWARE.</p>"
echo "</body></html>"
