// A child for the process tests: reports what it inherited, or behaves in
// a way the test wants to watch.
//
//   probe report [words...]  arguments, descriptors, signal masks, ids,
//                            session, directory and environment on stdout
//   probe exit CODE          ends with that code
//   probe kill               ends itself with the kill signal
//   probe sleep              says "ready", then sleeps (up to a minute)
//   probe ignore-term        ignores the termination signal, says "ready",
//                            then sleeps
//   probe server DIR FILE    prints "before" (unflushed), enters DIR and
//                            moves into the background; the copy writes
//                            its pid, session, directory and what its
//                            standard handles point to to FILE
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

#include "utl/utlproc.h"

static void report(int argc, char *argv[]) {
    for (int index = 0; index < argc; index++) printf("arg %s\n", argv[index]);

    DIR *dir = opendir("/proc/self/fd");
    if (dir) {
        while (struct dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
            printf("fd %s\n", entry->d_name);
        }
        closedir(dir);
    }

    FILE *status = fopen("/proc/self/status", "r");
    if (status) {
        char line[1024];
        while (fgets(line, sizeof line, status)) {
            if (strncmp(line, "SigIgn:", 7) == 0 || strncmp(line, "SigBlk:", 7) == 0 ||
                strncmp(line, "Uid:", 4) == 0 || strncmp(line, "Gid:", 4) == 0 ||
                strncmp(line, "Groups:", 7) == 0)
                fputs(line, stdout);
        }
        fclose(status);
    }
    printf("pid %d\nsid %d\n", (int)getpid(), (int)getsid(0));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) printf("cwd %s\n", cwd);
    for (char **entry = environ; *entry; entry++) printf("env %s\n", *entry);
    printf("end\n");
}

static void ready_then_sleep() {
    printf("ready\n");
    fflush(stdout);
    for (int second = 0; second < 60; second++) sleep(1);
}

static int server(const char *dir, const char *file) {
    printf("before\n"); // still in the buffer when the copy is made
    if (chdir(dir) < 0) return 1;
    const char *switches[] = {"-s", NULL};
    if (process_server(NULL, NULL, 0, NULL, switches) < 0) return 2;
    // The copy: process_server gave control back.
    FILE *out = fopen(file, "w");
    if (!out) return 3;
    char cwd[4096];
    fprintf(out, "pid %d\nsid %d\ncwd %s\n", (int)getpid(), (int)getsid(0),
            getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int fd = 0; fd <= 2; fd++) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        fprintf(out, "fd%d %s\n", fd, target);
    }
    fprintf(out, "end\n");
    fclose(out);
    return 0;
}

int main(int argc, char *argv[]) {
    if (argc < 2) return 100;
    const char *mode = argv[1];
    if (strcmp(mode, "report") == 0) {
        report(argc, argv);
        return 0;
    }
    if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
    if (strcmp(mode, "kill") == 0) {
        raise(SIGKILL);
        return 101;
    }
    if (strcmp(mode, "sleep") == 0) {
        ready_then_sleep();
        return 0;
    }
    if (strcmp(mode, "ignore-term") == 0) {
        signal(SIGTERM, SIG_IGN);
        ready_then_sleep();
        return 0;
    }
    if (strcmp(mode, "server") == 0 && argc > 3) return server(argv[2], argv[3]);
    return 100;
}
