# Two entry points for a fresh Debian 12 machine:
#   make run    installs what is missing, builds, and starts the window program
#   make test   installs what is missing, builds, and runs every test
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make pkg-config qt6-base-dev libgl-dev libfreetype-dev libfontconfig-dev \
  fonts-dejavu-core librandom123-dev libcli11-dev libpng-dev libgtest-dev libgmock-dev \
  libbenchmark-dev xvfb xauth locales python3 qt6-translations-l10n
SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

FUZZ_PACKAGES = clang-14 libclang-rt-14-dev
FUZZ_SECONDS ?= 12

.PHONY: deps build run test sanitize tsan fuzz format format-check clean

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@# The formatting and window tests also run under a Russian locale.
	@locale -a 2>/dev/null | grep -qi '^ru_RU.utf8$$' || $(SUDO) localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || true

# WERROR=OFF builds with a compiler whose warnings differ from Debian 12's g++.
WERROR ?= ON

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVARTEON_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/qt/kvarteon

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DKVARTEON_SANITIZE=ON -DKVARTEON_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The suite without the window under ThreadSanitizer: the histogram's worker pool and the
# batch command's ticker and cancel threads.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVARTEON_WITH_QT=OFF \
	  -DKVARTEON_BENCH=OFF -DKVARTEON_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(FORMAT_FILES)

# Fails when any source differs from what .clang-format makes of it.
format-check:
	@command -v clang-format >/dev/null || { $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq clang-format; }
	clang-format --dry-run --Werror $(FORMAT_FILES)

# A short run of every libFuzzer target on its corpus in tests/fuzz/corpus/<target>.
fuzz: deps
	@missing=$$(for p in $(FUZZ_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; fi
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKVARTEON_FUZZ=ON -DKVARTEON_WITH_QT=OFF -DBUILD_TESTING=OFF -DKVARTEON_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_strtoint fuzz_floattostr fuzz_memo_add fuzz_canvas fuzz_cli_args
	@set -e; for t in fuzz_strtoint fuzz_floattostr fuzz_memo_add fuzz_canvas fuzz_cli_args; do \
	  mkdir -p $(BUILD)-fuzz/new-corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  if ! ASAN_OPTIONS=detect_leaks=1 $(BUILD)-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=512 \
	      -print_final_stats=1 $(BUILD)-fuzz/new-corpus/$$t tests/fuzz/corpus/$$t > $(BUILD)-fuzz/$$t.log 2>&1; then \
	    tail -n 60 $(BUILD)-fuzz/$$t.log; exit 1; \
	  fi; \
	  grep -E '^(stat::number_of_executed_units|Done )' $(BUILD)-fuzz/$$t.log || true; \
	done

clean:
	rm -rf $(BUILD)
