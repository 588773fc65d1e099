# make test  - install what is missing, build, run every test on a throwaway PostgreSQL
# make demo  - install what is missing, build, import sample data into a throwaway PostgreSQL
# make bench - the benchmark on a large generated library
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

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

clean:
	rm -rf $(BUILD)
