#!/bin/sh
# make-portable.sh <folder> <ReportTemplate.htm> <program.exe>...
# Fills <folder> (emptied first) with the programs, the DLLs they load from
# DLL_SEARCH_PATH (the Qt DLLs and the compiler's runtime, found by reading
# each file's import table with OBJDUMP, recursively), the platform plugin
# platforms/qwindows.dll and the TLS backend tls/qschannelbackend.dll (HTTPS
# through Windows' own Schannel) from QT_PLUGIN_DIR and the report template. DLLs that
# are found on none of the search folders are the system's own. Every
# program and DLL is stripped of its symbols with STRIP (debugging symbols make
# the compiler's runtime ten times its size).
set -eu
out="$1"
template="$2"
shift 2
: "${OBJDUMP:?}" "${STRIP:?}" "${DLL_SEARCH_PATH:?}" "${QT_PLUGIN_DIR:?}"

rm -rf "$out"
mkdir -p "$out/platforms" "$out/tls"
for exe in "$@"; do cp "$exe" "$out/"; done
cp "$QT_PLUGIN_DIR/platforms/qwindows.dll" "$out/platforms/"
cp "$QT_PLUGIN_DIR/tls/qschannelbackend.dll" "$out/tls/"
cp "$template" "$out/"

# The DLL names a PE file imports.
imports() { "$OBJDUMP" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# The file of a DLL on the search path, compared without regard to case.
find_dll() {
  old_ifs=$IFS; IFS=:
  for dir in $DLL_SEARCH_PATH; do
    IFS=$old_ifs
    match=$(find "$dir" -maxdepth 1 -type f -iname "$1" 2>/dev/null | head -n 1)
    if [ -n "$match" ]; then echo "$match"; return 0; fi
  done
  IFS=$old_ifs
  return 1
}

# Each file in the queue is read once; the DLLs it names join the queue.
queue=$(for f in "$out"/*.exe "$out/platforms/qwindows.dll" "$out/tls/qschannelbackend.dll"; do echo "$f"; done)
seen=""
while [ -n "$queue" ]; do
  file=$(echo "$queue" | head -n 1)
  queue=$(echo "$queue" | tail -n +2)
  for dll in $(imports "$file"); do
    key=$(echo "$dll" | tr 'A-Z' 'a-z')
    case " $seen " in *" $key "*) continue ;; esac
    seen="$seen $key"
    if path=$(find_dll "$dll"); then
      cp "$path" "$out/$(basename "$path")"
      queue=$(printf '%s\n%s' "$queue" "$out/$(basename "$path")" | sed '/^$/d')
    fi
  done
done

find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$STRIP" --strip-unneeded {} +
