# Sourced by the project's scripts: installs the Debian packages a script
# needs when some are missing.
#
#   install_packages PACKAGE...
#
# As root it calls apt-get directly; otherwise through sudo.  Without sudo it
# stops with a message naming what to install instead of a bare "command not
# found".  The i386 architecture is added first when a package asks for it
# (wine32:i386).
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      {
        echo "error: these Debian packages are missing and this user is not root, and sudo is not"
        echo "installed to install them.  As root, run:"
        echo
        printf '  apt-get install --no-install-recommends'
        printf ' %s' "${missing[@]}"
        echo
        case " ${missing[*]} " in
          *:i386*) echo "  (after: dpkg --add-architecture i386 && apt-get update)" ;;
        esac
        echo
        echo "or install sudo and run this script again."
      } >&2
      return 1
    fi
    sudo=(sudo)
  fi
  case " ${missing[*]} " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386 || return 1
      fi ;;
  esac
  "${sudo[@]}" apt-get update -q || return 1
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" || return 1
}
