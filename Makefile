# Thin wrapper over the CMake presets.
.PHONY: all test demo bench bench-compare clean

all:
	cmake --preset release >/dev/null
	cmake --build --preset release

test:
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	ctest --preset dev
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

demo: all
	./tools/demo.sh

bench:
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./build/bench/zk_bench

# Side by side with cp, llvm-ar and GNU ar (needs hyperfine, time, llvm, binutils).
bench-compare: all
	./bench/compare.sh build

clean:
	rm -rf build
