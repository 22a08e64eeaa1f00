# The commands of the README:
#   make run   installs what is missing, builds the updater, and runs it
#   make demo  the same, on a throwaway device of its own that it then lists
#   make test  installs what is missing, builds, and runs every test
# Both work on a fresh Debian 12 machine; packages come from apt-get, through
# sudo when not run as root.

PRESET ?= release
BUILD_DIR := build/$(PRESET)

PACKAGES := build-essential cmake ninja-build pkg-config \
            zlib1g-dev libminizip-dev libgtest-dev libgmock-dev \
            libfltk1.3-dev libxcursor-dev libxinerama-dev libxft-dev libxfixes-dev \
            libxrender-dev libfontconfig-dev libncurses-dev libisal-dev \
            clang clang-format libclang-rt-14-dev \
            python3 python3-pyte zip unzip xvfb openbox xdotool x11-apps x11-xserver-utils \
            imagemagick util-linux libarchive-tools e2fsprogs time \
            libbsd-dev libmd-dev desktop-file-utils lintian nasm python3-fusepy \
            qemu-system-x86 busybox-static dosfstools exfatprogs mtools cpio

BENCH_DIR := build/bench
BENCH_RUNS ?= 9

.PHONY: run demo test build updater packages configure clean bench

run: updater
	$(BUILD_DIR)/tovren

demo: updater
	bash tools/demo.sh $(BUILD_DIR)/tovren

# The updater alone, without the tests.
updater: configure
	cmake --build --preset $(PRESET) --target tovren

test: build
	ctest --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

configure: packages
	cmake --preset $(PRESET)

packages:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  echo "Installing:$$missing"; \
	  $$sudo apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

# The benchmarks (bench/README.md), in a build of their own: the whole update
# against bsdtar and unzip, and peak RSS.
bench: packages
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREN_BENCH=ON
	cmake --build $(BENCH_DIR) --target tovren_bench
	python3 bench/update_bench.py $(BENCH_DIR)/bench $(BENCH_RUNS)

clean:
	rm -rf build
