# Sourced by the package checks. scratch_octave ROOT PREFIX ARCHPREFIX CODE
# runs CODE in octave-cli with a scratch home (ROOT/home), scratch package
# folders (PREFIX, ARCHPREFIX) and package lists (ROOT/local_packages,
# ROOT/global_packages), from ROOT/elsewhere, a folder that holds nothing of
# the project: the user's packages and the system's stay untouched (as root,
# pkg would otherwise use the system-wide lists).
scratch_octave() {
  local root=$1
  mkdir -p "$root/home" "$root/elsewhere"
  (cd "$root/elsewhere" &&
   HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
   XDG_DATA_HOME="$root/home/.local/share" \
   octave-cli -q -H --norc --no-gui --eval \
     "pkg prefix '$2' '$3'; pkg local_list '$root/local_packages'; pkg global_list '$root/global_packages'; $4" < /dev/null)
}
