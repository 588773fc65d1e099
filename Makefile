# make test  - install what is missing, build, run every test on a throwaway PostgreSQL
# make demo  - install what is missing, build, import sample data into a throwaway PostgreSQL
# make bench - the benchmark on a large generated library
# make install - build, then install under PREFIX (/usr/local), below DESTDIR when given
# make deb   - build, then the Debian package in $(BUILD)/deb/, checked by lintian
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build test demo bench install deb clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/test.sh

demo: build
	@bash scripts/demo.sh

bench: build
	@bash scripts/bench.sh

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: build
	@cmake -DBUILD_DIR=$(BUILD) -DOUTPUT_DIR=$(BUILD)/deb -P cmake/deb.cmake
	@lintian --fail-on error "$$(cat $(BUILD)/deb/package.stamp)"

clean:
	rm -rf $(BUILD)
