"""What the benchmark scripts share: finding and installing their tools, and
ports for their servers."""
import os
import random
import shutil
import socket
import subprocess
import sys


def program(name):
    """The tool's path: on PATH, else in /usr/sbin (lighttpd, dnsmasq)."""
    return shutil.which(name) or "/usr/sbin/" + name


def ensure_packages(packages):
    """Installs the Debian packages of the programs (name -> package) not found."""
    missing = sorted({package for name, package in packages.items()
                      if shutil.which(name) is None and not os.path.exists("/usr/sbin/" + name)})
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True, env=env)


def command_line(usage, packages):
    """The program under test (the first argument) and the seconds per
    measurement (the second, 10 when absent), once the packages are there."""
    if len(sys.argv) < 2:
        raise SystemExit(usage)
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    ensure_packages(packages)
    return os.path.abspath(sys.argv[1]), seconds


def resident_kb(pid):
    """The process's resident memory in KB (VmRSS of /proc/<pid>/status)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("process %d shows no resident memory" % pid)


# The ports a dorvel started with "-b B" may open: HTTP at B+80, DKTX at B+81,
# FTP at B+21 and passive data connections from B+200. A port in use makes
# dorvel stop at start-up, after it has already said that HTTP is running.
DORVEL_OFFSETS = (80, 81, 21) + tuple(range(200, 220))


def port_free(port):
    """Whether nothing holds the port on 127.0.0.1 now (a connection in
    TIME_WAIT on it counts as holding it)."""
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def free_port():
    """A port for a server, drawn below the range the system hands out for
    outgoing connections: the benchmarks open and close thousands of client
    connections, which hold ports of that range for a minute after. Every
    port a dorvel would open with the port as its HTTP port is free too, so
    the port serves dorvel as well as any other server."""
    while True:
        port = random.randrange(10000, 32000)
        if all(port_free(port - 80 + offset) for offset in DORVEL_OFFSETS):
            return port
