# Tolp: the two commands a new machine needs are `make play` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTOLP_WERROR=ON
endif

# The sanitizer builds: clang, no Qt (Qt itself is not built with the sanitizers) and no tool.
# build-asan also holds the fuzz targets; its test suite runs each of them for a short time.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WEB_CORE_BUILD ?= build-web-core
FUZZ_SECONDS ?= 60
SANITIZER_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLP_WITH_QT=OFF -DTOLP_WITH_TOOLS=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_FLAGS)
export ASAN_OPTIONS ?= detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps web-modules configure build test check-format test-asan test-tsan check-web-core web play bench fuzz install package python clean

all: build

deps:
	@scripts/install-deps

# The web tests' driver for headless Chromium (npm ci in web/, pinned by its package-lock.json):
# only the test suite needs it.
web-modules: deps
	@scripts/install-deps --web-modules

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The whole suite: the normal build, then the same core tests under AddressSanitizer with
# UndefinedBehaviorSanitizer (with short runs of every fuzz target and of the stress program),
# then under ThreadSanitizer. Each step ends with ctest's summary; any failure stops make.
test: build web-modules
	@scripts/check-format
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory check-web-core test-asan test-tsan

# Every C++ file as .clang-format says (a check: it changes nothing).
check-format: deps
	@scripts/check-format

# The core without threads, built by Debian's emscripten (the web player's core).
check-web-core: deps
	@JOBS=$(JOBS) scripts/check-core-web $(WEB_CORE_BUILD)

# The web player: build/web/tolp.html (one self-contained page) and build/web/tolp-player.js.
web: deps
	@JOBS=$(JOBS) web/build $(BUILD)/web

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(SANITIZER_FLAGS) -DTOLP_SANITIZE=address,undefined \
	  -DTOLP_FUZZ=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(SANITIZER_FLAGS) -DTOLP_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

play: build
	@scripts/play $(BUILD)

bench: build
	@scripts/bench $(BUILD)

fuzz: deps
	@FUZZ_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/fuzz $(FUZZ_SECONDS)

# Installs the programs, their modules (PREFIX/lib/tolp), the desktop integration, the manual pages
# and the shell completions under PREFIX (DESTDIR is honoured for staged installs).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/tolp_<version>_<arch>.deb.
package: build
	@cmake --build $(BUILD) --target package

# The Python wheel with the C face's library bundled: $(BUILD)/python/dist/tolp-*.whl.
python: build
	@cmake --build $(BUILD) --target python_wheel

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WEB_CORE_BUILD)
