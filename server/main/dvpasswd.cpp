// dvpasswd: prints the hash of the password given on its first input line,
// in the form password and FTP user files store. The build and the tests
// use it to set up logins; the password is read from input so that it
// never shows in a process list.
#include <cstdio>
#include <cstring>

#include "server/krnhttpl_realm.h"
#include "utl/utlmem.h"

static const char module_name[] = "dvpasswd";

int main() {
    char line[1024];
    if (fgets(line, sizeof line, stdin) == nullptr) {
        fprintf(stderr, "dvpasswd: give the password on the first input line\n");
        return 1;
    }
    if (strchr(line, '\n') == nullptr && !feof(stdin)) {
        fprintf(stderr, "dvpasswd: password longer than %zu characters\n", sizeof line - 2);
        return 1;
    }
    line[strcspn(line, "\r\n")] = '\0';
    char *hashed = http_password_hash(line);
    memset(line, 0, sizeof line);
    if (hashed == nullptr) {
        fprintf(stderr, "dvpasswd: cannot make a hash\n");
        return 1;
    }
    printf("%s\n", hashed);
    mem_free(hashed);
    mem_assert();
    return 0;
}
