# The two entry points of a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# ccache takes paths below the checkout as relative ones, so that a clone in
# another folder reuses what the last build compiled (the compiler launcher,
# set up in CMakeLists.txt, adds the rest of ccache's settings).
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: deps grammars frontend frontend-test sdk-test configure build build-report run test bench format clean

# The interface: its packages are installed again only when the lock file
# changed, and it is rebuilt only when a source changed. Its build folder,
# frontend/dist, is what the desktop build packs into the executable, so it
# comes before cmake.
FRONTEND_INSTALLED := frontend/node_modules/.installed-lock
FRONTEND_SOURCES := $(shell find frontend/src frontend/public -type f 2>/dev/null) \
	frontend/index.html frontend/vite.config.ts frontend/tsconfig.json frontend/package.json

$(FRONTEND_INSTALLED): frontend/package-lock.json frontend/package.json
	cd frontend && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
	cp frontend/package-lock.json $@

frontend/dist/index.html: $(FRONTEND_INSTALLED) $(FRONTEND_SOURCES)
	cd frontend && npm run build

frontend: deps frontend/dist/index.html

frontend-test: frontend build
	cd frontend && npm test
	cd frontend && MORVEX_EXECUTABLE=$(abspath $(BUILD_DIR))/desktop/morvex npm run test:browser

# The providers' official SDKs, run against the fake provider program: a fake
# that they cannot read is a wrong fake. Installed again only when the lock
# file changed, like the interface's packages.
SDK_INSTALLED := tests/sdk/node_modules/.installed-lock

$(SDK_INSTALLED): tests/sdk/package-lock.json tests/sdk/package.json
	cd tests/sdk && npm ci --no-audit --no-fund
	cp tests/sdk/package-lock.json $@

sdk-test: build $(SDK_INSTALLED)
	cd tests/sdk && FAKE_PROVIDER_SERVER=$(abspath $(BUILD_DIR))/tests/fake_provider_server npm test

deps:
	bash scripts/install-deps.sh

# The tree-sitter grammars' C sources, which the backend compiles in; their
# packages' own install scripts (Node bindings) are not run. Installed again
# only when the lock file changed.
GRAMMARS_INSTALLED := third_party/tree-sitter-grammars/node_modules/.installed-lock

$(GRAMMARS_INSTALLED): third_party/tree-sitter-grammars/package-lock.json third_party/tree-sitter-grammars/package.json
	cd third_party/tree-sitter-grammars && npm ci --ignore-scripts --no-audit --no-fund
	cp third_party/tree-sitter-grammars/package-lock.json $@

grammars: $(GRAMMARS_INSTALLED)

configure: deps grammars frontend
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The slowest translation units and the compile time of all of them; after a
# clean build (`make clean build-report`) it is the cost of a fresh build.
build-report: build
	bash scripts/slowest-units.sh $(BUILD_DIR) 20

run: build
	bash scripts/run.sh $(BUILD_DIR)/desktop/morvex

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory frontend-test
	$(MAKE) --no-print-directory sdk-test

bench: build
	bash scripts/bench.sh $(BUILD_DIR)

format:
	find backend desktop llm_core tests bench \( -name '*.cpp' -o -name '*.hpp' \) | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
