# make run    - build dorvel, dvxlat and ztlgen and start dorvel on the bundled sample site,
#               its console open to user admin with a password made at each run
# make test   - install what the tests need, build normal and sanitizer trees, run every test
# make builds - build every build type with g++ and with clang++, warnings as errors
# make bench  - build and run the benchmarks
# make fuzz   - build the libFuzzer harnesses and run each for FUZZ_SECONDS
#               on FUZZ_JOBS workers (FUZZ=name runs that one alone)

# The sanitizer tree is built at -O0: instrumented code compiles in half
# the time of -O1, which matters more on a two-core CI machine than the
# slower test run. Its debug information is line tables only (-g1): the
# sanitizers' reports still name each frame's function, file and line, and
# the tree compiles and links in less time than with full -g.
#
# New trees are generated for Ninja, which compiles a target's sources while
# the libraries it links are still being built, so that both cores stay
# busy; a tree made earlier keeps the generator it was made with.

# Debian packages the programs' build needs (libcrypt-dev: crypt(3) for the
# password hashes), then those the tests add; later work appends to these.
RUN_PACKAGES := cmake g++ make ninja-build libcrypt-dev
PACKAGES := $(RUN_PACKAGES) libgtest-dev python3 curl dnsmasq-base chromium chromium-driver \
	nodejs npm lftp apache2-utils goaccess
BENCH_PACKAGES := libbenchmark-dev wrk lighttpd dnsmasq-base xsltproc vsftpd
BUILDS_PACKAGES := clang
FUZZ_PACKAGES := clang libclang-rt-14-dev

JOBS := $(shell nproc)
# The tests mostly wait on sockets, child processes and timers, not on a
# core: twice as many at once as there are cores keeps the cores busy.
TEST_JOBS := $(shell echo $$(( 2 * $(JOBS) )))
export CMAKE_GENERATOR := Ninja
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The trees of make test and make builds treat warnings as errors; a plain
# cmake build does not, so that a newer compiler's new warning stops no one.
WERROR := -DDORVEL_WERROR=ON

BUILD_TYPES := Debug Release RelWithDebInfo MinSizeRel
BUILD_COMPILERS := gcc=g++ clang=clang++

# The benchmark scripts import the kit they share with the tests
# (tests/dorvelkit.py), their own (bench/benchkit.py) and the static-file
# benchmark's helpers (bench/server/static.py) by name.
BENCH_PYTHON := PYTHONPATH=$(CURDIR)/tests:$(CURDIR)/bench:$(CURDIR)/bench/server python3

FUZZ_SECONDS := 60
FUZZ_JOBS := 2
FUZZ :=

.PHONY: all run test bench run-deps deps bench-deps builds-deps fuzz-deps walk-deps build build-asan \
	builds fuzz format clean

all: build

# Install only what is missing, so a second run installs nothing. A package
# that an installed one provides is there too (a nodejs that brings npm).
define install_missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || \
	  dpkg-query -W -f='$${Provides}\n' 2>/dev/null | tr -d ' ' | tr ',' '\n' | sed 's/(.*//' | \
	  grep -qx "$$p" || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

run-deps:
	$(call install_missing,$(RUN_PACKAGES))

deps:
	$(call install_missing,$(PACKAGES))

bench-deps:
	$(call install_missing,$(PACKAGES) $(BENCH_PACKAGES))

builds-deps:
	$(call install_missing,$(PACKAGES) $(BUILDS_PACKAGES))

fuzz-deps:
	$(call install_missing,$(PACKAGES) $(FUZZ_PACKAGES))

build:
	cmake -S . -B build $(CMAKE_FLAGS) -DDORVEL_TESTS=ON $(WERROR) >/dev/null
	cmake --build build -j$(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" \
	  -DDORVEL_SANITIZE=ON $(WERROR) >/dev/null
	cmake --build build-asan -j$(JOBS)

# Each compiler and build type in a tree of its own, build-types/gcc-Release
# and so on, tests included. The optimisers differ by build type, and so do
# their warnings: g++ 12 at -O3, for one, reports a false -Wrestrict inside
# std::string when a one-character string literal is assigned to a string
# or put before a temporary one; a char ('.', '[' + text) compiles clean.
builds: builds-deps
	@set -e; for compiler in $(BUILD_COMPILERS); do for type in $(BUILD_TYPES); do \
	  dir=build-types/$${compiler%%=*}-$$type; \
	  echo "== $$dir"; \
	  cmake -S . -B $$dir -DCMAKE_CXX_COMPILER=$${compiler#*=} -DCMAKE_BUILD_TYPE=$$type \
	    $(WERROR) >/dev/null; \
	  cmake --build $$dir -j$(JOBS); \
	done; done

# The fuzzing tree: clang++ with libFuzzer, every library instrumented.
# A finding is written under fuzz/findings/<harness>/ and fails the run.
fuzz: fuzz-deps
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDORVEL_FUZZ=ON -DDORVEL_TESTS=OFF $(WERROR) >/dev/null
	cmake --build build-fuzz -j$(JOBS) --target fuzzers
	fuzz/run.sh build-fuzz/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ)

# The browser walk's playwright-core (tests/console/package-lock.json), from
# the npm registry into the normal tree; again only when the lock changes.
WALK := build/tests/console
walk-deps:
	@mkdir -p $(WALK)
	@cmp -s tests/console/package-lock.json $(WALK)/package-lock.json && \
	  [ -d $(WALK)/node_modules/playwright-core ] || \
	  { cp tests/console/package.json tests/console/package-lock.json $(WALK)/ && \
	    cd $(WALK) && npm ci --no-audit --no-fund; }

test: deps
	$(MAKE) build build-asan walk-deps
	cd build && ctest --output-on-failure -j$(TEST_JOBS)
	cd build-asan && ctest --output-on-failure -j$(TEST_JOBS)

# The sample site runs from a fresh copy, so the server's logs and
# temporary files never land in the source tree. The tree is configured
# without the tests, which would need GoogleTest and Python; make test
# turns them on again in the same tree.
run: run-deps
	cmake -S . -B build $(CMAKE_FLAGS) -DDORVEL_TESTS=OFF >/dev/null
	cmake --build build -j$(JOBS) --target dorvel dvxlat ztlgen dvpasswd
	@rm -rf build/run-site && mkdir -p build/run-site
	@cp -R sample/. build/run-site/
	@mkdir -p build/run-site/logs build/run-site/temp build/run-site/debug
	@password=$$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12); \
	  hash=$$(echo "$$password" | build/server/dvpasswd) && \
	  printf '\n[/admin]\nrealm = Console\nadmin = %s\n' "$$hash" >> build/run-site/dorvel.aut && \
	  echo "Administration console: http://127.0.0.1:8080/admin (user admin, password $$password)"
	@echo "Point your browser at http://127.0.0.1:8080/"
	build/server/dorvel -w build/run-site -b 8000 -S

bench: bench-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVEL_TESTS=OFF -DDORVEL_BENCH=ON >/dev/null
	cmake --build build-bench -j$(JOBS)
	@for b in build-bench/bench/*_bench; do [ -x $$b ] && $$b; done
	$(BENCH_PYTHON) bench/server/static.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/server/idle.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/server/cgi.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/server/ssi.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/server/ztlpage.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/server/dktx.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/ftp/ftp.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/console/ftpusers.py build-bench/server/dorvel
	$(BENCH_PYTHON) bench/tools/dvxlat.py build-bench/tools/dvxlat
	$(BENCH_PYTHON) bench/ztlgen_vs_xslt/run.py build-bench/tools/ztlgen

format:
	find utl krn server ftp console ztl tools tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-asan build-bench build-types build-fuzz
