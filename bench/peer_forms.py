"""The peers of the comparison scripts (fabio, h5py) in two forms: as they are,
and with huge pages for every malloc (GLIBC_TUNABLES=glibc.malloc.hugetlb=1).

Our heap buffers of 4 MiB or more ask the kernel for transparent huge pages;
the peers' malloc buffers do not, and where a 4 KiB page fault is dear (virtual
machines) that alone can make us look several times faster. The second form
gives the peer the same pages: its ratio is the fair, normalised one. A peer
runs in a process of its own, as the tunable is read when a process starts;
that process inherits this one's CPU affinity.

    import peer_forms
    theirs = {form: peer_forms.run(CODE, path, form=form) for form in peer_forms.FORMS}
    print(peer_forms.ratios({f: r["wall"] for f, r in theirs.items()}, ours_wall))
"""
import json
import os
import subprocess

AS_IS = "as is"
HUGE = "huge pages"
FORMS = (AS_IS, HUGE)
TUNABLE = "glibc.malloc.hugetlb=1"


def environment(form, base=None):
    """The environment of a peer process: base (this process's) without the
    paths that would load our builds into it, with or without the tunable."""
    env = {k: v for k, v in (os.environ if base is None else base).items()
           if k not in ("PYTHONPATH", "HDF5_PLUGIN_PATH")}
    tunables = [t for t in env.get("GLIBC_TUNABLES", "").split(":")
                if t and not t.startswith("glibc.malloc.hugetlb=")]
    if form == HUGE:
        tunables.append(TUNABLE)
    elif form != AS_IS:
        raise ValueError(f"unknown peer form {form!r}")
    if tunables:
        env["GLIBC_TUNABLES"] = ":".join(tunables)
    else:
        env.pop("GLIBC_TUNABLES", None)
    return env


def run(code, *args, form, timeout=3600):
    """Runs the Python peer code with args in a process of the form and
    returns the JSON object printed on its last line of output."""
    out = subprocess.run(["/usr/bin/python3", "-c", code, *map(str, args)], check=True, capture_output=True,
                         text=True, env=environment(form), timeout=timeout).stdout
    return json.loads(out.strip().splitlines()[-1])


def best(results, key="wall"):
    """The result with the smallest key among several of one form."""
    return min(results, key=lambda r: r[key])


def ratios(peer, ours):
    """'a.aax as is, b.bbx with huge pages': peer time / our time per form
    (peer maps each form to a time in the unit of ours)."""
    return ", ".join(f"{peer[form] / ours:.2f}x {'as is' if form == AS_IS else 'with huge pages'}"
                     for form in FORMS if form in peer)


def note():
    """One line saying what the second form is and whether the C library knows it."""
    version = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names else "unknown"
    known = True
    try:
        major, minor = (int(x) for x in version.split()[-1].split(".")[:2])
        known = (major, minor) >= (2, 35)
    except ValueError:
        pass
    return (f"peer forms: as is, and with GLIBC_TUNABLES={TUNABLE} (normalised: huge pages as ours have); "
            f"{version}" + ("" if known else ", which ignores the tunable: both forms are the same"))
