#!/usr/bin/env bash
# The Windows release, made and tried under Wine as a Windows user would
# use it:
#   bash tests/release/windows_release.sh [WINDOWS_BUILD [LINUX_PROGRAM]]
# WINDOWS_BUILD is a configured MinGW-w64 cross build (build-windows), and
# LINUX_PROGRAM the Linux build's program (build/trajectory), whose tables
# the Windows ones must be byte for byte but for their "\r\n" line ends.
#
# It makes the zip and the installer with cpack, checks what the zip holds,
# runs its program from where it is unpacked; installs silently with the
# PATH box ticked into Program Files, by the installer as an earlier version
# would be, then upgrades that in place; runs the program by its full path
# and through the PATH; installs again over it;
# uninstalls, and checks that nothing of it is left while a file the user
# wrote beside it stays; installs into a folder of another name with
# spaces, where a file the user wrote in the install folder keeps its
# folder through the uninstall; installs over a copy whose folder is
# gone, and uninstalls a copy whose folder is gone. All in a Wine prefix of its own, removed at the end.
set -euo pipefail
# A failing command names itself and its line, even where it stops the
# script by set -e with nothing said.
set -o errtrace
trap 'echo "windows release: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
# Wine takes its Unix standard input for the Windows console's: run with
# that closed, the descriptor 0 goes to one of Wine's own files and the
# uninstaller fails. Every command that takes answers has them by a pipe.
exec < /dev/null

build=$(realpath "${1:-build-windows}")
linux_program=$(realpath "${2:-build/trajectory}")
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all
cleanup() {
  wineserver -k 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "windows release: $*" >&2
  exit 1
}

source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name="trajectory-$version-win64"

# --- Making them -----------------------------------------------------------
# The build brought up to date first (nothing to do after CI's suite), so
# that cpack packs the sources as they are.
cmake --build "$build" > "$scratch/build.log" ||
  { cat "$scratch/build.log"; fail "the build failed"; }
(cd "$build" && rm -f "$name.zip" "$name.exe" && cpack > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
for made in "$name.zip" "$name.exe"; do
  [ -f "$build/$made" ] || fail "cpack did not make $made"
done
# The installer as an earlier version would be, to upgrade from: the same
# files, with another version in its name and its uninstall key.
earlier_version=0.9.0
(cd "$build" && cpack -G NSIS -B "$scratch/earlier" -D CPACK_PACKAGE_VERSION=$earlier_version \
  -D CPACK_PACKAGE_FILE_NAME=trajectory-$earlier_version-win64 > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack failed on the earlier version's installer"; }
file "$build/$name.exe" | grep -q 'PE32+ executable.*x86-64' ||
  fail "the installer is not a 64-bit Windows program: $(file "$build/$name.exe")"

# --- The zip ---------------------------------------------------------------
# Exactly these files, under one top folder; no manual page, no test.
unzip -Z1 "$build/$name.zip" | grep -v '/$' | sort > "$scratch/zip-files"
{
  for file in bin/trajectory.exe share/trajectory/trajectory.gp \
    share/trajectory/convergence.gp share/trajectory/best_angle.gp \
    README.md example-trajectory.png \
    LICENSE.txt changelog.txt; do
    echo "$name/$file"
  done
  (cd "$source_dir" && ls docs/*.md docs/*.png) | sed "s|^|$name/|"
} | sort > "$scratch/expected-files"
diff "$scratch/expected-files" "$scratch/zip-files" > "$scratch/zip-diff" ||
  { cat "$scratch/zip-diff"; fail "the zip does not hold what it should (< missing, > extra)"; }

unpacked="$scratch/unpacked here"
mkdir "$unpacked"
unzip -q "$build/$name.zip" -d "$unpacked"
top="$unpacked/$name"
# Text files with "\r\n" after every line, and the same text as their
# sources.
for text in README.md:README.md LICENSE.txt:LICENSE share/trajectory/trajectory.gp:share/trajectory.gp \
  share/trajectory/convergence.gp:share/convergence.gp \
  share/trajectory/best_angle.gp:share/best_angle.gp $(cd "$source_dir" && ls docs/*.md | sed 's/.*/&:&/'); do
  packed="$top/${text%%:*}" original="$source_dir/${text#*:}"
  lines=$(wc -l < "$packed")
  [ "$(grep -c $'\r$' "$packed")" -eq "$lines" ] && [ "$(tail -c 1 "$packed")" = "" ] ||
    fail "${text%%:*} in the zip has a line that does not end in \\r\\n"
  tr -d '\r' < "$packed" | cmp -s - <(tr -d '\r' < "$original") ||
    fail "${text%%:*} in the zip is not ${text#*:} of the sources"
done
# The program needs only Windows's own DLLs.
x86_64-w64-mingw32-objdump -p "$top/bin/trajectory.exe" |
  sed -n 's/^\s*DLL Name: //p' > "$scratch/dlls"
if grep -viE '^(kernel32|msvcrt|advapi32|user32|ntdll|ws2_32|shell32|ole32|bcrypt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$' \
  "$scratch/dlls"; then
  fail "the program needs the DLLs above, which Windows does not have"
fi

# --- Running a copy --------------------------------------------------------
# Runs the Windows program $1 in the directory $2 (a Unix path) with the
# answers $3, or with the arguments after $3 when $3 is "-". The program is
# a Windows or a Unix path, or a bare name that a console finds in the PATH.
run() {
  local program=$1 directory=$2 answers=$3
  shift 3
  local command=(wine "$program" "$@")
  case $program in
    */* | *\\*) ;;
    *) command=(wine cmd /c "$program $*") ;;
  esac
  if [ "$answers" = - ]; then
    (cd "$directory" && "${command[@]}" < /dev/null)
  else
    (cd "$directory" && printf '%s\n' "$answers" | "${command[@]}" > /dev/null)
  fi
}

# A handful of launches: the table, in "\r\n" lines, is the Linux build's
# byte for byte; the last diverges (inf, -inf, nan).
launches=("10 45 0.1" "10 90 0.5" "0 30 0.1" "25 30 0.003" "50 60 0.5")
mkdir "$scratch/linux"
for answers in "${launches[@]}"; do
  (cd "$scratch/linux" && printf '%s\n' "$answers" | "$linux_program" > /dev/null &&
    sed 's/$/\r/' Myfile.txt > "table ${answers// /_}")
done
# Tries the copy whose program is $1 (a path as `wine` takes it) and whose
# plot scripts are in $2 (as --help names them): --version, --help, and the
# tables.
try_copy() {
  local program=$1 scripts=$2 work="$scratch/work"
  rm -rf "$work" && mkdir "$work"
  run "$program" "$work" - --version | tr -d '\r' > "$work/version" ||
    fail "$program --version failed"
  head -n 1 "$work/version" | grep -qx "trajectory $version" ||
    fail "$program --version says: $(head -n 1 "$work/version")"
  run "$program" "$work" - --help | tr -d '\r' > "$work/help" ||
    fail "$program --help failed"
  local script shown
  for script in trajectory.gp convergence.gp best_angle.gp; do
    shown="$scripts\\$script"
    [[ $shown != *" "* ]] || shown="\"$shown\""  # quoted, as a console takes it
    grep -qxF "  gnuplot $shown" "$work/help" ||
      fail "$program --help does not name $shown: $(grep gnuplot "$work/help")"
  done
  for answers in "${launches[@]}"; do
    run "$program" "$work" "$answers" || fail "$program failed on $answers"
    cmp "$scratch/linux/table ${answers// /_}" "$work/Myfile.txt" ||
      fail "$program's table for $answers is not the Linux one with \\r\\n line ends"
  done
}
unpacked_scripts=$(winepath -w "$top/share/trajectory") || fail "winepath cannot name $top"
try_copy "$top/bin/trajectory.exe" "$unpacked_scripts"
# A Unix link to Myfile.txt, dangling when the run starts, reaches the table
# once it is written (Wine follows it as Windows follows a symbolic link):
# the convergence report never goes over the table.
mkdir "$scratch/link"
ln -s Myfile.txt "$scratch/link/report.txt"
status=0
run "$top/bin/trajectory.exe" "$scratch/link" "10 45 0.1" --convergence=report.txt 2> /dev/null ||
  status=$?
[ "$status" -ne 0 ] && cmp -s "$scratch/linux/table 10_45_0.1" "$scratch/link/Myfile.txt" ||
  fail "--convergence=report.txt, a link to Myfile.txt, wrote the report over the table (status $status)"
# Nor does the best-angle report.
mkdir "$scratch/angle_link"
ln -s Myfile.txt "$scratch/angle_link/angles.txt"
status=0
run "$top/bin/trajectory.exe" "$scratch/angle_link" "10 45 0.1" --best-angle=angles.txt 2> /dev/null ||
  status=$?
[ "$status" -ne 0 ] && cmp -s "$scratch/linux/table 10_45_0.1" "$scratch/angle_link/Myfile.txt" ||
  fail "--best-angle=angles.txt, a link to Myfile.txt, wrote the report over the table (status $status)"

# --- The installer ---------------------------------------------------------
installer=$(winepath -w "$build/$name.exe") || fail "winepath cannot name the installer"
earlier_installer=$(winepath -w "$scratch/earlier/trajectory-$earlier_version-win64.exe") ||
  fail "winepath cannot name the earlier installer"
drive_c="$WINEPREFIX/drive_c"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
# Wine's answers with Unix line ends.
wine_says() { wine "$@" | tr -d '\r'; }
machine_path() { wine_says reg query "$environment_key" /v Path | sed -n 's/^ *Path *REG_EXPAND_SZ *//p'; }
# Installs with the installer $1 (a Windows path) and the switches after it,
# typed as a Windows user types them (cmd passes a /D= with spaces as it
# stands), and waits for the installer.
install() {
  wine cmd /c "$*" || fail "the installer $* failed"
  wineserver -w
}
# Uninstalls with the uninstaller $1 (a Windows path), with the switches
# after it, and waits for it (it starts a copy of itself and returns).
uninstall() {
  wine "$@" || fail "the uninstaller $* failed"
  wineserver -w
}
# The entries of Apps & features that are trajectory's.
entries() { wine_says reg query "$uninstall_key" /s | grep -c '^ *DisplayName *REG_SZ *trajectory$' || true; }
# Every file and folder under $1, a Unix path.
listing() { (cd "$1" && find . | sort); }
# Checks that the installed copy in the Windows folder $1 holds the zip's
# files and no other (but its uninstaller, and a user's Myfile.txt), and that its key names it with the version
# $2 (this one unless given) in the one entry of Apps & features.
check_installed() {
  local folder=$1 installed_version=${2:-$version} unix
  unix=$(winepath -u "$folder") || fail "winepath cannot name $folder"
  [ -d "$unix" ] || fail "nothing was installed in $folder"
  if ! diff -r -x Uninstall.exe -x Myfile.txt "$top" "$unix" > "$scratch/install-diff"; then
    cat "$scratch/install-diff"
    fail "$folder does not hold the zip's files, or holds others"
  fi
  [ -f "$unix/Uninstall.exe" ] || fail "no uninstaller in $folder"
  wine_says reg query "$uninstall_key\\trajectory" > "$scratch/key" ||
    fail "no uninstall key"
  for value in "DisplayName *REG_SZ *trajectory" "DisplayVersion *REG_SZ *$installed_version" \
    "Publisher *REG_SZ *The trajectory authors" "InstallLocation *REG_SZ *${folder//\\/\\\\}" \
    "UninstallString *REG_SZ *\"${folder//\\/\\\\}\\\\Uninstall.exe\""; do
    grep -qx " *$value" "$scratch/key" ||
      { cat "$scratch/key"; fail "the uninstall key has no value $value"; }
  done
  [ "$(entries)" -eq 1 ] || fail "Apps & features has $(entries) entries of trajectory"
}
# The PATH's entries, one a line.
path_entries() { machine_path | tr ';' '\n'; }

wine cmd /c exit 0 || fail "Wine cannot start a console"  # makes the prefix
path_before=$(machine_path) || fail "the PATH of the new prefix cannot be read"
[ -n "$path_before" ] || fail "the PATH of the new prefix cannot be read"

# The default folder, with the PATH box ticked, by the earlier version's
# installer; then this version over it, without /PATH: an upgrade in place,
# which keeps the PATH entry, once, and the one entry in Apps & features,
# now with this version.
program_files='C:\Program Files'
folder="$program_files\\trajectory"
install "$earlier_installer" /S /PATH
check_installed "$folder" "$earlier_version"
[ "$(path_entries | grep -cixF "$folder\\bin")" -eq 1 ] ||
  fail "the PATH does not hold $folder\\bin once: $(machine_path)"
install "$installer" /S
check_installed "$folder"
[ "$(path_entries | grep -cixF "$folder\\bin")" -eq 1 ] ||
  fail "after the upgrade the PATH does not hold $folder\\bin once: $(machine_path)"
try_copy "$folder\\bin\\trajectory.exe" "$folder\\share\\trajectory"
# Through the PATH, from a console that a new session opens.
try_copy trajectory "$folder\\share\\trajectory"
# A table the user wrote beside the install folder.
run "$folder\\bin\\trajectory.exe" "$drive_c/Program Files" "10 45 0.1" ||
  fail "the installed program failed in the folder above its own"
cp "$drive_c/Program Files/Myfile.txt" "$scratch/user table"

# The same version again over it: the same.
install "$installer" /S
check_installed "$folder"
[ "$(path_entries | grep -cixF "$folder\\bin")" -eq 1 ] ||
  fail "after installing again the PATH does not hold $folder\\bin once: $(machine_path)"

uninstall "$folder\\Uninstall.exe" /S
[ ! -e "$drive_c/Program Files/trajectory" ] ||
  { listing "$drive_c/Program Files/trajectory"; fail "the uninstall left the above in $folder"; }
wine_says reg query "$uninstall_key\\trajectory" > /dev/null 2>&1 &&
  fail "the uninstall left its key"
[ "$(entries)" -eq 0 ] || fail "the uninstall left an entry in Apps & features"
[ "$(machine_path)" = "$path_before" ] ||
  fail "the uninstall did not give the PATH back as it was: $(machine_path), not $path_before"
cmp -s "$drive_c/Program Files/Myfile.txt" "$scratch/user table" ||
  fail "the uninstall touched the user's Myfile.txt beside the install folder"

# Another folder with spaces, chosen with /D=, without the PATH box: the
# PATH is left alone. A table the user wrote in the install folder's bin\
# stays through the uninstall, and so do the folders that hold it.
folder='C:\My Tools\trajectory 2'
install "$installer" "/S /D=$folder"
check_installed "$folder"
[ "$(machine_path)" = "$path_before" ] || fail "an install without /PATH changed the PATH"
try_copy "$folder\\bin\\trajectory.exe" "$folder\\share\\trajectory"
run "$folder\\bin\\trajectory.exe" "$drive_c/My Tools/trajectory 2/bin" "10 45 0.1" ||
  fail "the installed program failed in its own bin folder"
cp "$drive_c/My Tools/trajectory 2/Uninstall.exe" "$scratch/uninstaller-copy.exe"
uninstall "$folder\\Uninstall.exe" /S
[ "$(listing "$drive_c/My Tools")" = "$(printf '.\n./trajectory 2\n./trajectory 2/bin\n./trajectory 2/bin/Myfile.txt')" ] ||
  { listing "$drive_c/My Tools"; fail "the uninstall did not leave the user's file alone, and it only"; }
[ "$(entries)" -eq 0 ] || fail "the uninstall left an entry in Apps & features"

# The install folder deleted by hand: an install over it takes the old
# PATH entry and key away and installs afresh, and an uninstall (by a copy
# of the uninstaller) ends well, takes its PATH entry and its key away, and
# touches nothing else.
rm -rf "$drive_c/My Tools/trajectory 2"
install "$installer" "/S /PATH /D=$folder"
check_installed "$folder"
rm -rf "$drive_c/My Tools/trajectory 2"
install "$installer" "/S /D=$folder"
check_installed "$folder"
[ "$(path_entries | grep -cixF "$folder\\bin")" -eq 1 ] ||
  fail "an install over a gone folder does not leave $folder\\bin in the PATH once: $(machine_path)"
rm -rf "$drive_c/My Tools/trajectory 2"
wine cmd /c "$(winepath -w "$scratch/uninstaller-copy.exe") /S _?=$folder" ||
  fail "the uninstaller of a gone folder failed"
wineserver -w
[ "$(entries)" -eq 0 ] || fail "the uninstall of a gone folder left its entry in Apps & features"
[ "$(machine_path)" = "$path_before" ] ||
  fail "the uninstall of a gone folder did not give the PATH back: $(machine_path)"
[ "$(listing "$drive_c/My Tools")" = "." ] || fail "the uninstall of a gone folder made something"
[ -f "$scratch/uninstaller-copy.exe" ] || fail "the uninstall of a gone folder removed its own copy"
cmp -s "$drive_c/Program Files/Myfile.txt" "$scratch/user table" ||
  fail "an uninstall touched the user's Myfile.txt"

echo "windows release: $name.zip and $name.exe made and tried under Wine"
