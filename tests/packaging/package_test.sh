#!/usr/bin/env bash
# The built .deb unpacked with dpkg -x into a scratch root, checked as a user
# meets it: every installed program answers --help and --version, every one
# has an Italian manual page that man reads without a warning and that names
# every option of its --help (and every command of tarvo_cli), the documents,
# completion and AppStream data are where Debian looks for them, and the
# dependencies that dpkg-shlibdeps cannot see are declared.
#
#   package_test.sh DEB_DIR SOURCE_DIR GUI(0|1)
set -uo pipefail
deb_dir=$1 source_dir=$2 gui=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

debs=("$deb_dir"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in $deb_dir" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg -x $deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)

programs=(tarvo_cli tarvo_meter_sim)
[ "$gui" = 1 ] && programs+=(tarvo_prova3)
installed=$(cd "$root/usr/bin" && ls)
[ "$installed" = "$(printf '%s\n' "${programs[@]}" | sort)" ] || fail "usr/bin holds: $installed"

# The options a help text lists: "  -v, --verbose ..." gives -v and --verbose.
help_options() {
    sed -n 's/^ \{1,\}\(-[^ ,]*\)\(, \(-[^ ,]*\)\)\{0,1\}.*/\1 \3/p' | tr ' ' '\n' | sed '/^$/d' | sort -u
}

# The page $1 as man shows it, in plain text on lines that are not broken.
render_page() {
    LC_ALL=C.UTF-8 MANWIDTH=200 man --nh --nj -l "$1" 2>/dev/null | col -b | tr -s ' ' | sed 's/−/-/g'
}

# The page $1 of program $2 as man shows it: man's own check, as lintian runs
# it, says nothing; the page names the version and every option of --help, and
# for tarvo_cli every command with its options.
check_page() {
    local page=$1 program=$2 binary=$root/usr/bin/$2 warnings text option command synopsis
    [ -f "$page" ] || { fail "no manual page $page"; return; }
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    text=$(render_page "$page")
    [[ $text == *"$program $version"* ]] || fail "$page does not name version $version"
    while read -r option; do
        grep -qwFe "$option" <<<"$text" || fail "$page misses option $option of --help"
    done < <("$binary" --help | help_options)
    [ "$program" = tarvo_cli ] || return
    commands=$("$binary" --help | awk '/^Comandi:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
    [ -n "$commands" ] || fail "tarvo_cli --help lists no commands"
    for command in $commands; do
        grep -qF "tarvo_cli $command " <<<"$text" || fail "$page misses the command $command"
        while read -r option; do
            grep -qwFe "$option" <<<"$text" || fail "$page misses $command's option $option"
        done < <("$binary" "$command" --help | help_options)
    done
}

for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    help=$("$binary" --help) || fail "$program --help exits $?"
    [[ $help == Uso:* ]] || fail "$program --help does not start with the usage: $help"
    [ "$("$binary" --version)" = "$program $version" ] || fail "$program --version: $("$binary" --version)"
    check_page "$root/usr/share/man/it/man1/$program.1.gz" "$program"
done
# The Italian page of tarvo_cli is made from --help, so it has each command's
# usage line word for word; the English one is written by hand.
text=$(render_page "$root/usr/share/man/it/man1/tarvo_cli.1.gz")
for command in $(awk '/^Comandi:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }' \
    <<<"$("$root/usr/bin/tarvo_cli" --help)"); do
    synopsis=$("$root/usr/bin/tarvo_cli" "$command" --help | sed -n '1s/^Uso: //p')
    grep -qF "$synopsis" <<<"$text" || fail "tarvo_cli.1 (it) misses \"$synopsis\""
done
check_page "$root/usr/share/man/man1/tarvo_cli.1.gz" tarvo_cli

doc=$root/usr/share/doc/tarvo-prova3
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "no machine-readable copyright file"
changelog_version=$(gzip -dc "$doc/changelog.gz" | sed -n '1s/^tarvo-prova3 (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "changelog's last entry is $changelog_version, package $version"

# bash-completion finds the completion where the package puts it, on demand.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    loaded=$(XDG_DATA_DIRS=$root/usr/share PATH=$root/usr/bin:$PATH bash -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion tarvo_cli && complete -p tarvo_cli')
    [[ $loaded == *"-F _tarvo_cli tarvo_cli"* ]] || fail "bash-completion does not load tarvo_cli's: $loaded"
else
    [ -f "$root/usr/share/bash-completion/completions/tarvo_cli" ] || fail "no bash completion for tarvo_cli"
fi

depends=$(dpkg-deb -f "$deb" Depends) recommends=$(dpkg-deb -f "$deb" Recommends)
[[ ", $depends," == *", libqt6sql6-sqlite,"* ]] || fail "Depends lacks libqt6sql6-sqlite: $depends"
[[ ", $recommends," == *", libqt6sql6-psql,"* ]] || fail "Recommends lacks libqt6sql6-psql: $recommends"
[[ $depends == *libc6* ]] || fail "Depends lacks what dpkg-shlibdeps finds: $depends"

if [ "$gui" = 1 ]; then
    [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks the Qt libraries: $depends"
    [[ ", $depends," == *", qt6-qpa-plugins,"* ]] || fail "Depends lacks qt6-qpa-plugins: $depends"
    [[ ", $recommends," == *", qt6-translations-l10n,"* ]] ||
        fail "Recommends lacks qt6-translations-l10n: $recommends"
    metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
    [ -f "${metainfo[0]}" ] || fail "no AppStream metainfo"
    xml=$(cat "${metainfo[0]}")
    binaries=$(grep -o '<binary>[^<]*</binary>' <<<"$xml" | sed 's/<[^>]*>//g' | sort)
    [ "$binaries" = "$installed" ] || fail "metainfo provides \"$binaries\", usr/bin holds \"$installed\""
    release=$(grep -o '<release version="[^"]*"' <<<"$xml" | head -1 | cut -d'"' -f2)
    [ "$release" = "$version" ] || fail "metainfo's last release is $release, package $version"
    for image in $(grep -o '<image>[^<]*</image>' <<<"$xml" | sed 's/<[^>]*>//g'); do
        [ -f "$source_dir/docs/screenshots/${image##*/}" ] || fail "no screenshot ${image##*/} in docs/screenshots"
    done
    launchable=$(grep -o '<launchable type="desktop-id">[^<]*' <<<"$xml" | sed 's/.*>//')
    [ -f "$root/usr/share/applications/$launchable" ] || fail "metainfo launches $launchable, not installed"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "package $deb: ${programs[*]} checked"
