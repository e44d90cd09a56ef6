"""What the benchmark scripts alone share: finding and installing their tools,
and reading a process's memory. Ports and bounded waits, which the tests use
too, come from tests/dorvelkit.py."""
import os
import shutil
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

