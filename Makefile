# Thin wrapper over the CMake presets: every build lives in build/<preset>.
# Each target first installs the Debian packages it needs and the machine
# lacks (tools/packages.txt says which serve which target).
.PHONY: all test demo bench bench-compare fuzz coverage format clean

SETUP = ./tools/setup-deps.sh

# The release build; build/zkmshift stays the program's path for users.
all:
	@$(SETUP) build
	cmake --preset release >/dev/null
	cmake --build --preset release
	ln -sfn release/zkmshift build/zkmshift

test:
	@$(SETUP) build test
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	ctest --preset dev
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

demo: all
	./tools/demo.sh

# Line and branch coverage of src/ per file over the developer tests
# (gcov through gcovr). Counts start from zero each run.
# The report is written whatever the tests say: under the instrumentation a
# run as another user cannot write its counts, and the memory sweeps at the
# real program are skipped (the counts are written with memory at exit).
coverage:
	@$(SETUP) build test coverage
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage
	find build/coverage -name '*.gcda' -delete
	-ctest --preset coverage
	gcovr -r . --object-directory build/coverage --filter 'src/' --exclude '.*_test(ing)?\.(cpp|h)' --txt
	gcovr -r . --object-directory build/coverage --filter 'src/' --exclude '.*_test(ing)?\.(cpp|h)' --txt --branches

# Fuzzes the library reader for FUZZ_SECONDS (clang, libFuzzer, address and
# undefined-behaviour sanitizers). New inputs go to build/fuzz/corpus, an
# input that fails to build/fuzz/artifacts/; one that failed belongs in
# fuzz/regressions with the mend, where every test build replays it.
FUZZ_SECONDS ?= 300
fuzz:
	@$(SETUP) build fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --target library_fuzz
	mkdir -p build/fuzz/corpus build/fuzz/artifacts
	./build/fuzz/library_fuzz $(CURDIR)/build/fuzz/corpus $(CURDIR)/fuzz/corpus $(CURDIR)/fuzz/regressions \
	  -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(CURDIR)/build/fuzz/artifacts/ -print_final_stats=1

bench:
	@$(SETUP) build bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./build/bench/zk_bench

# Side by side with cp, llvm-ar and GNU ar.
bench-compare:
	@$(SETUP) build bench-compare
	$(MAKE) --no-print-directory all
	./bench/compare.sh build/release

clean:
	rm -rf build

# Formats every C++ source of the project with the checked-in .clang-format.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'fuzz/*.cpp')
format:
	@$(SETUP) format
	clang-format -i $(FORMAT_FILES)
