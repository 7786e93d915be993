# SPDX-License-Identifier: MIT
# The project's commands. Each installs the Debian packages it needs first.
JOBS ?= $(shell nproc)

.PHONY: run test bench screenshot package clean fuzz

run:
	tools/install-deps.sh run
	cmake -S . -B build/run -DBUILD_TESTING=OFF
	cmake --build build/run --target velmiro velmiro-convert -j $(JOBS)
	./build/run/app/velmiro

test:
	tools/install-deps.sh test
	tools/check-format.sh
	cmake -S . -B build/test
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)
	cmake -S . -B build/sanitize -DCMAKE_CXX_COMPILER=clang++ -DVELMIRO_CORE_ONLY=ON \
	  -DVELMIRO_SANITIZE=ON -DVELMIRO_FUZZ=ON
	cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)
	tools/check-threads.sh build/tsan
	tools/check-cross.sh arm64 build/arm64 build/test/cli/velmiro-convert build/test/tools/make_sample
	tools/check-cross.sh s390x build/s390x build/test/cli/velmiro-convert build/test/tools/make_sample
	$(MAKE) package
	tools/check-package.sh build/package build/test/cli/velmiro-convert resources/sample.bmp

bench:
	tools/install-deps.sh bench
	cmake -S . -B build/bench -DBUILD_TESTING=OFF -DVELMIRO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j $(JOBS)
	tools/run-benchmarks.sh build/bench

screenshot:
	tools/install-deps.sh screenshot
	cmake -S . -B build/run -DBUILD_TESTING=OFF
	cmake --build build/run --target velmiro -j $(JOBS)
	tools/screenshot.sh build/run/app/velmiro docs/screenshot.png

package:
	tools/install-deps.sh package
	cmake -S . -B build/package -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	  -DCMAKE_CXX_FLAGS="$$(tools/hardening-flags.sh CXXFLAGS) $$(tools/hardening-flags.sh CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(tools/hardening-flags.sh LDFLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$$(tools/hardening-flags.sh LDFLAGS)"
	cmake --build build/package -j $(JOBS)
	rm -f build/package/*.deb
	cd build/package && cpack
	lintian --pedantic --fail-on error,warning build/package/*.deb

clean:
	rm -rf build

# Each reader's fuzzer for FUZZ_SECONDS (10 minutes) with a 25-second limit on one input, two
# at a time; each prints its runs, coverage and peak memory, and any finding fails the target.
FUZZ_SECONDS ?= 600
fuzz:
	tools/install-deps.sh test
	cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DVELMIRO_CORE_ONLY=ON \
	  -DVELMIRO_SANITIZE=ON -DVELMIRO_FUZZ=ON -DVELMIRO_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  -DVELMIRO_FORMAT_FUZZ_SECONDS=$(FUZZ_SECONDS) -DVELMIRO_FUZZ_TIMEOUT=25
	cmake --build build/fuzz -j $(JOBS) --target velmiro_fuzzers
	ctest --test-dir build/fuzz -R "^fuzz\." -j $(JOBS) -V > build/fuzz/fuzz.log; status=$$?; \
	  grep -E '^[0-9]+: (seeds|#[0-9]+ +DONE|stat::|cov:)|Test +#|tests passed' build/fuzz/fuzz.log; \
	  exit $$status
