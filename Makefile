# The two commands of the README:
#   make run   installs what is missing, builds, and runs the updater
#   make test  installs what is missing, builds, and runs every test
# Both work on a fresh Debian 12 machine; packages come from apt-get, through
# sudo when not run as root.

PRESET ?= release
BUILD_DIR := build/$(PRESET)

PACKAGES := build-essential cmake ninja-build pkg-config \
            zlib1g-dev libminizip-dev libgtest-dev libgmock-dev \
            libfltk1.3-dev libxcursor-dev libxinerama-dev libxft-dev libxfixes-dev \
            libxrender-dev libfontconfig-dev libncurses-dev \
            clang libclang-rt-14-dev \
            python3 python3-pyte zip unzip xvfb openbox xdotool x11-apps x11-xserver-utils \
            imagemagick util-linux

.PHONY: run test build packages configure clean

run: build
	$(BUILD_DIR)/tovren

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

clean:
	rm -rf build
