# Front door of the project. Every target installs what it needs first.
BUILD   ?= build
WIN     := $(BUILD)/windows
NAT     := $(BUILD)/native
REL     := $(BUILD)/release
JOBS    ?= $(shell nproc)
AGENT   := $(WIN)/bin/quorin_agentd.exe
CONF    ?= conf/quorin_agentd.conf
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 4
FUZZ_TARGETS ?=
FUZ     := $(BUILD)/fuzz
DIST    ?= dist

.PHONY: all bootstrap configure build build-windows build-native release run test test-windows test-native fuzz bench clean dist

all: build

bootstrap:
	@scripts/bootstrap.sh

$(WIN)/Makefile: | bootstrap
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The release program: optimised for size, with debug information that the
# packaging moves into a file of its own.
RELFLAGS := -Os -g -DNDEBUG
$(REL)/Makefile: | bootstrap
	cmake -S . -B $(REL) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
	  "-DCMAKE_C_FLAGS_MINSIZEREL=$(RELFLAGS)" "-DCMAKE_CXX_FLAGS_MINSIZEREL=$(RELFLAGS)" >/dev/null

$(NAT)/Makefile: | bootstrap
	cmake -S . -B $(NAT) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=Debug -DQRN_SANITIZE=ON -DQRN_FUZZ=ON >/dev/null

# The fuzz targets: optimised under the same sanitizers as the native tests,
# several times faster than the debug build of those tests.
FUZZFLAGS := -O2 -g
$(FUZ)/Makefile: | bootstrap
	cmake -S . -B $(FUZ) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(FUZZFLAGS)" \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(FUZZFLAGS)" -DQRN_SANITIZE=ON -DQRN_FUZZ=ON >/dev/null

build-windows: bootstrap $(WIN)/Makefile
	cmake --build $(WIN) -j$(JOBS)

build-native: bootstrap $(NAT)/Makefile
	cmake --build $(NAT) -j$(JOBS)

build: build-windows build-native

# Only the program: a run needs none of the test programs. Under Wine it runs
# in a prefix of its own whose system folder holds the live pdh.dll stand-in
# (Wine's own PDH lacks the counters); the program is the same one that runs
# on Windows.
# It runs the release program as it ships (stripped, its symbols beside it),
# so that what a run shows is what users get.
RUNPREFIX := $(abspath $(WIN))/wineprefix-run
STRIPPED := $(WIN)/run/quorin_agentd.exe
release: bootstrap $(REL)/Makefile
	cmake --build $(REL) --target quorin_agentd -j$(JOBS)
	scripts/strip-agent.sh $(REL)/bin/quorin_agentd.exe $(STRIPPED) $(STRIPPED).debug

run: release $(WIN)/Makefile
	cmake --build $(WIN) --target standin_pdh -j$(JOBS)
	QRN_WINEPREFIX=$(RUNPREFIX) scripts/run-agent.sh $(STRIPPED) $(CONF) $(WIN)/standins/pdh/pdh.dll

test-native: build-native
	ctest --test-dir $(NAT) --output-on-failure -j$(JOBS)

# The packaging tests install the release packages, so they are made first.
test-windows: build-windows dist
	ctest --test-dir $(WIN) --output-on-failure -j$(JOBS)

test: test-native test-windows

# Every target (or those FUZZ_TARGETS names) for FUZZ_SECONDS, FUZZ_JOBS at a
# time; corpora grow in $(FUZ)/corpus, findings go to $(FUZ)/findings.
fuzz: bootstrap $(FUZ)/Makefile
	cmake --build $(FUZ) --target fuzz_targets -j$(JOBS)
	scripts/fuzz-all.sh $(FUZ) $(FUZZ_SECONDS) $(FUZZ_JOBS) "$(FUZZ_TARGETS)"

bench: build release
	@if [ -x scripts/bench.sh ]; then scripts/bench.sh $(BUILD); else echo "no benchmarks yet"; fi

# The release archive and installer, into $(DIST): the agent stripped (its
# debug information beside it), the sample configuration written by the
# agent's own parameter table, and the MSI built by wixl.
dist: bootstrap $(WIN)/Makefile $(NAT)/Makefile $(REL)/Makefile
	cmake --build $(REL) --target quorin_agentd -j$(JOBS)
	cmake --build $(NAT) --target qrn_sample_config -j$(JOBS)
	scripts/dist.sh --exe $(REL)/bin/quorin_agentd.exe --sample-tool $(NAT)/bin/qrn_sample_config \
	  --version-file $(REL)/version.txt --stage $(WIN)/dist-stage --out $(DIST)

clean:
	rm -rf $(WIN) $(NAT) $(REL) $(FUZ) $(DIST)
