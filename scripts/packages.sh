# Debian packages the program and its tests need. Sourced by setup and test.
COINWICK_PACKAGES="build-essential cmake ninja-build pkg-config libopencv-dev tesseract-ocr tesseract-ocr-eng
libsqlite3-dev tcl-dev tk-dev libcurl4-openssl-dev nlohmann-json3-dev libeigen3-dev libxml2-dev libfmt-dev
libgtest-dev libgmock-dev libcpp-httplib-dev xvfb xauth fonts-dejavu-core imagemagick
libx11-dev libxtst-dev libxext-dev libxrandr-dev libxi-dev libxres-dev x11-xkb-utils chromium libicu-dev libtesseract-dev python3-numpy libsimdjson-dev libpng-dev libwebp-dev zlib1g-dev"

# Installs whatever of the list is missing. Needs root (or sudo) only when
# something is missing.
coinwick_install_packages() {
  local missing=()
  local p
  for p in $COINWICK_PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
