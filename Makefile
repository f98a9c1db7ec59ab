# Front door of the project. Every target installs what it needs first.
BUILD   ?= build
WIN     := $(BUILD)/windows
NAT     := $(BUILD)/native
JOBS    ?= $(shell nproc)
AGENT   := $(WIN)/bin/quorin_agentd.exe
CONF    ?= conf/quorin_agentd.conf
FUZZ_SECONDS ?= 300

.PHONY: all bootstrap configure build build-windows build-native run test test-windows test-native fuzz bench clean

all: build

bootstrap:
	@scripts/bootstrap.sh

$(WIN)/Makefile: | bootstrap
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(NAT)/Makefile: | bootstrap
	cmake -S . -B $(NAT) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Debug -DQRN_SANITIZE=ON -DQRN_FUZZ=ON >/dev/null

build-windows: bootstrap $(WIN)/Makefile
	cmake --build $(WIN) -j$(JOBS)

build-native: bootstrap $(NAT)/Makefile
	cmake --build $(NAT) -j$(JOBS)

build: build-windows build-native

# Only the program: a run needs none of the test programs. Under Wine it runs
# from a copy beside the live pdh.dll stand-in (Wine's own PDH lacks the
# counters); the program is the same one that runs on Windows.
RUNDIR  := $(WIN)/run
run: bootstrap $(WIN)/Makefile
	cmake --build $(WIN) --target quorin_agentd standin_pdh -j$(JOBS)
	mkdir -p $(RUNDIR) && cp $(AGENT) $(WIN)/standins/pdh/pdh.dll $(RUNDIR)/
	scripts/run-agent.sh $(RUNDIR)/quorin_agentd.exe $(CONF)

test-native: build-native
	ctest --test-dir $(NAT) --output-on-failure -j$(JOBS)

test-windows: build-windows
	ctest --test-dir $(WIN) --output-on-failure -j$(JOBS)

test: test-native test-windows

fuzz: build-native
	scripts/fuzz-all.sh $(NAT) $(FUZZ_SECONDS)

bench: build
	@if [ -x scripts/bench.sh ]; then scripts/bench.sh $(BUILD); else echo "no benchmarks yet"; fi

clean:
	rm -rf $(WIN) $(NAT)
