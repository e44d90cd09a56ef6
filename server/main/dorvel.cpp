// dorvel: the web server with its FTP server, one console program.
#include <cstddef>

#include "server/main/dvstart.h"

int main(int argc, char *argv[]) {
    return dorvel_main(argc, argv, NULL);
}
