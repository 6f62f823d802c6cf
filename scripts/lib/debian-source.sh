# Shared by scripts/build-windows and scripts/build-libs: libraries built from
# Debian's source packages (apt-get source, Debian's own patches applied).
# The caller sets: tool (its name, for messages), out (its build folder),
# prefix (where the libraries go), sources (where the source packages go),
# and lists the Debian packages it needs in packages=(...).

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# Installs what packages=(...) lists and is missing, and makes sure apt-get
# source has Debian's source entries to read.
prepare_sources() {
  local missing=() p updated=0
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    updated=1
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  # Source entries made from the Debian entries of the machine's own package
  # sources when there are none.
  if ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local list
    list=$(mktemp)
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
      # deb822 files: each stanza of Debian's archive again, as a source stanza.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        /etc/apt/sources.list.d/*.sources > "$list.sources"
      $sudo install -m 0644 "$list.sources" /etc/apt/sources.list.d/ostrend-debian-src.sources
      rm -f "$list.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list > "$list"
      [ -s "$list" ] && $sudo install -m 0644 "$list" /etc/apt/sources.list.d/ostrend-debian-src.list
    fi
    rm -f "$list"
    updated=0
  fi
  if [ "$updated" -eq 0 ] && ! apt-cache showsrc curl 2>/dev/null | grep -q '^Package:'; then
    $sudo apt-get update -qq
  fi
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$sources"
}

# The unpacked source folder of a Debian source package (fetched once).
fetch() {
  local package=$1
  local folder
  folder=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  if [ -z "$folder" ]; then
    # A mirror may list a newer version than it holds yet: then each version
    # listed is tried in turn, after the lists have been read again once.
    if ! (cd "$sources" && apt-get source -qq "$package" >/dev/null 2>&1); then
      $sudo apt-get update -qq || true
      local version fetched=0
      for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p'); do
        if (cd "$sources" && apt-get source -qq "$package${version:+=$version}" >/dev/null 2>&1); then
          fetched=1
          break
        fi
      done
      if [ "$fetched" -eq 0 ]; then
        echo "$tool: apt-get source $package failed" >&2
        return 1
      fi
    fi
    folder=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  fi
  echo "$folder"
}

# Runs the build step of one library unless its stamp is there.
library() {
  local name=$1 step=$2
  local stamp="$prefix/.built-$name"
  [ -f "$stamp" ] && return 0
  local began log
  began=$(date +%s)
  log="$out/logs/$name.log"
  mkdir -p "$out/logs"
  if ! "$step" > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$tool: building $name failed (log: $log)" >&2
    exit 1
  fi
  touch "$stamp"
  echo "$tool: $name took $(( $(date +%s) - began )) s"
}

# libcurl for HTTP only: no TLS, no other protocol, no compression, no IDN,
# no proxy authentication by Kerberos. The arguments go to CMake before these.
curl_options=(-DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_ENABLE_SSL=OFF
              -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF
              -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DENABLE_UNIX_SOCKETS=OFF
              -DPICKY_COMPILER=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF)
# libxml2 for reading documents only: no codecs, network, programs or tests.
libxml2_options=(-DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF
                 -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_HTTP=OFF
                 -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF
                 -DLIBXML2_WITH_MODULES=OFF)
