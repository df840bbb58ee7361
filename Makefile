# The two commands of the README. Each installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-sanitizers bench package format tidy clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)

run: build
	bash scripts/run-agent.sh

test: build
	bash scripts/run-tests.sh

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash scripts/run-bench.sh

# The Debian package of a release build without tests or benchmarks, in build/package/. Its
# dates are the last commit's (SOURCE_DATE_EPOCH), so two runs give the same bytes.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cd build/package && cpack -G DEB

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

tidy: build
	git ls-files '*.cpp' | xargs clang-tidy -p build/ci --quiet

clean:
	rm -rf build
