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

for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    help=$("$binary" --help) || fail "$program --help exits $?"
    [[ $help == Uso:* ]] || fail "$program --help does not start with the usage: $help"
    [ "$("$binary" --version)" = "$program $version" ] || fail "$program --version: $("$binary" --version)"

    page=$root/usr/share/man/it/man1/$program.1.gz
    [ -f "$page" ] || { fail "no manual page $page"; continue; }
    # man's own check, as lintian runs it: nothing on stderr.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b | tr -s ' ' | sed 's/−/-/g')
    [[ $text == *"$program $version"* ]] || fail "$program.1 does not name version $version"
    while read -r option; do
        grep -qwFe "$option" <<<"$text" || fail "$program.1 misses option $option of --help"
    done < <(help_options <<<"$help")
    if [ "$program" = tarvo_cli ]; then
        commands=$(awk '/^Comandi:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }' <<<"$help")
        [ -n "$commands" ] || fail "tarvo_cli --help lists no commands"
        for command in $commands; do
            synopsis=$("$binary" "$command" --help | sed -n '1s/^Uso: //p')
            grep -qF "$synopsis" <<<"$text" || fail "tarvo_cli.1 misses \"$synopsis\""
            while read -r option; do
                grep -qwFe "$option" <<<"$text" || fail "tarvo_cli.1 misses $command's option $option"
            done < <("$binary" "$command" --help | help_options)
        done
    fi
done

doc=$root/usr/share/doc/tarvo-prova3
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "no machine-readable copyright file"
changelog_version=$(gzip -dc "$doc/changelog.gz" | sed -n '1s/^tarvo-prova3 (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "changelog's last entry is $changelog_version, package $version"

[ -f "$root/usr/share/bash-completion/completions/tarvo_cli" ] || fail "no bash completion for tarvo_cli"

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
