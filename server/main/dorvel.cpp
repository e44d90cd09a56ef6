// dorvel: the web server with its FTP server, one console program.
#include <cstddef>

#include "server/main/dvstart.h"

static const char module_name[] = "dorvel";

int main(int argc, char *argv[]) {
    return dorvel_main(argc, argv, NULL);
}
