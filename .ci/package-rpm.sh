# SPDX-License-Identifier: MIT
# Sourced by checks/60-package.sh: the check of one architecture's .rpm,
# whose files must be those of the .deb that package-deb.sh checked.
# The glibc symbol version of each architecture's oldest symbols, read()
# and write() among them, which the tool calls: an aarch64 package that
# asked for GLIBC_2.2.5 would have had its dependencies read as x86-64's.
declare -A glibc_base=([amd64]=GLIBC_2.2.5 [arm64]=GLIBC_2.17)

# check_rpm ARCH: the .rpm of one architecture: its header, its files, its
# dependencies, rpmlint, and the tool installed by rpm into a scratch root,
# whose files must be those of the .deb.
check_rpm() {
    local arch=$1 machine=${rpm_arch[$1]}
    local package="${build[$arch]}/task2b-${version}-1.$machine.rpm"
    [[ -f $package ]] || fail "cpack made no $package"

    echo "-- $package"
    rpm -qpi "$package"
    rpm -qplv "$package"

    query() { rpm -qp --queryformat "$1" "$package"; }
    local header
    header=$(query '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{LICENSE}')
    [[ $header == "task2b ${version}-1 $machine MIT" ]] || fail "$machine header: $header"
    [[ $(query '%{PACKAGER}') == *' <'*@*'>' ]] || fail "Packager: $(query '%{PACKAGER}')"
    # Dated by the commit, built on no host that can be told.
    [[ $(query '%{BUILDTIME}') == "$source_date_epoch" ]] ||
        fail "$machine build time $(query '%{BUILDTIME}'), not SOURCE_DATE_EPOCH $source_date_epoch"
    [[ $(query '%{BUILDHOST}') != "$(hostname)" ]] || fail "the $machine package names this host"

    # Exactly the files of a plain install, with their modes and owners;
    # the directories of the system (/usr/share/man and the rest) are not
    # the package's to own.
    local listing
    listing=$(query '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]')
    local want='-rwxr-xr-x root:root /usr/bin/task2b
drwxr-xr-x root:root /usr/share/doc/task2b
-rw-r--r-- root:root /usr/share/doc/task2b/changelog.gz
-rw-r--r-- root:root /usr/share/doc/task2b/copyright
-rw-r--r-- root:root /usr/share/man/man1/task2b.1.gz'
    [[ $listing == "$want" ]] || fail "the $machine package holds:"$'\n'"$listing"
    [[ $(rpm -qpL "$package") == /usr/share/doc/task2b/copyright ]] ||
        fail "the $machine package marks as its licence: $(rpm -qpL "$package")"

    # Requires, as rpm's elfdeps read them from the tool: glibc's sonames
    # for this architecture (on aarch64 its loader's too, which the linker
    # names there), at the symbol versions the tool uses, and rtld(GNU_HASH),
    # which glibc provides for programs with only a GNU hash table; besides
    # them only rpm's own rpmlib() features.
    local requires name glibc='^(libc\.so\.6|ld-linux-aarch64\.so\.1)\((GLIBC_[0-9.]+)?\)\(64bit\)$'
    requires=$(rpm -qp --requires "$package")
    echo "$requires"
    while IFS= read -r name; do
        [[ $name =~ $glibc || $name == 'rtld(GNU_HASH)' || $name == 'rpmlib('* ]] ||
            fail "the $machine package requires $name"
        if [[ $name == ld-linux-* && $arch != arm64 ]]; then
            fail "the $machine package requires AArch64's loader: $name"
        fi
    done <<<"$requires"
    grep -qxF "libc.so.6(${glibc_base[$arch]})(64bit)" <<<"$requires" ||
        fail "the $machine package does not require libc.so.6(${glibc_base[$arch]})(64bit)"

    echo "-- rpmlint $(rpmlint --version), $machine"
    # What packaging/rpmlint.toml settles, each setting and filter with its reason,
    # is listed but does not fail; any error or warning left does.
    echo "without packaging/rpmlint.toml:"
    rpmlint "$package" 2>&1 | grep -E '^task2b\.' || true
    local report
    report=$(rpmlint --config packaging/rpmlint.toml "$package" 2>&1) ||
        fail "rpmlint reports an error on $package:"$'\n'"$report"
    grep -q ' 0 errors, 0 warnings' <<<"$report" ||
        fail "rpmlint reports a warning on $package:"$'\n'"$report"
    echo "with it: $(grep -o '[0-9]* errors, [0-9]* warnings' <<<"$report")"

    # Installed by rpm itself into a scratch root, as on an RPM system but
    # for the C library, which the root does not have; an aarch64 package is
    # not meant for this machine. rpm -V then checks the installed files
    # against the digests, sizes and modes the header records.
    local root="$scratch/rpm-root-$arch" options=(--nodeps) said
    [[ $arch == amd64 ]] || options+=(--ignorearch)
    # Debian's rpm says on every install that alien is the way to install
    # an RPM package on Debian; only the rest is news.
    said=$(rpm --root "$root" --dbpath /var/lib/rpm -i "${options[@]}" "$package" 2>&1) ||
        fail "rpm would not install $package: $said"
    grep -v -e 'should not be used directly' -e 'you know what you are doing' <<<"$said" || true
    rpm --root "$root" --dbpath /var/lib/rpm -V --nodeps task2b ||
        fail "the files rpm installed from $package do not verify"
    # The same files as the .deb's, byte for byte: so the tool checked there
    # for its hardening and its libraries is the one shipped here.
    local file
    while IFS= read -r file; do
        [[ -d $root$file ]] && continue
        cmp "$root$file" "$scratch/root-$arch$file" ||
            fail "$file differs between the $machine .rpm and the $arch .deb"
    done < <(rpm -qpl "$package")
    check_no_build_path "$root/usr"
    if strings -a "$package" | grep -qF "$PWD"; then
        fail "the header of $package holds the build path $PWD"
    fi
    check_example "$arch" "$root/usr/bin/task2b" "rpm-$arch"
}
