#!/usr/bin/env python3
"""Makes the manual pages and the bash completion of the zishi command from
its own help text, so that both say what `zishi COMMAND --help` says.

    make_manual.py ZISHI OUT_DIR

writes OUT_DIR/man1/zishi.1, OUT_DIR/man1/zishi-COMMAND.1 per command and
OUT_DIR/zishi.bash.
"""
import os
import re
import subprocess
import sys


def run_help(zishi, *args):
    done = subprocess.run([zishi, *args], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"make_manual: {' '.join(args)} exited with {done.returncode}: {done.stderr}")
    return done.stdout


def parse_overview(text):
    commands = []
    in_list = False
    for line in text.splitlines():
        if line == "commands:":
            in_list = True
        elif in_list and not line.strip():
            break
        elif in_list:
            match = re.match(r"  (\S+)(?: (\S+))?\s{2,}(.*)", line)
            if match:
                commands.append((match.group(1), match.group(2) or "", match.group(3)))
    return commands


def parse_command(text):
    """(usage lines, description lines, [(names, value, help)])."""
    head, _, options_text = text.partition("\noptions:\n")
    lines = head.splitlines()
    usage = [l for l in lines if l.startswith("usage:") or l.startswith("       ")]
    description = [l for l in lines if l not in usage and l.strip()]
    options = []
    for line in options_text.splitlines():
        if line.startswith("  -"):
            match = re.match(r"  ((?:-\w, )?--[\w-]+)(?: (\S+))?\s*(.*)", line)
            options.append([match.group(1), match.group(2) or "", match.group(3)])
        elif line.strip() and options:
            options[-1][2] = (options[-1][2] + " " + line.strip()).strip()
    return usage, description, options


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def page(name, summary, usage, description, options, see_also, version, section="OPTIONS"):
    out = [f'.TH {name.upper()} 1 "" "zishi {version}" "zishi manual"',
           ".SH NAME", f"{roff(name)} \\- {roff(summary)}", ".SH SYNOPSIS", ".nf"]
    out += [roff(l.replace("usage: ", "", 1) if l.startswith("usage: ") else l.strip()) for l in usage]
    out += [".fi", ".SH DESCRIPTION", roff(" ".join(l.strip() for l in description))]
    if options:
        out.append(f".SH {section}")
        for names, value, text in options:
            out += [".TP", f"\\fB{roff(names)}\\fR" + (f" \\fI{roff(value)}\\fR" if value else ""),
                    roff(text)]
    out += [".SH EXIT STATUS",
            "0 everything was done; 1 some input failed; 2 bad command line; "
            "3 the models could not be loaded; 4 an output could not be written.",
            ".SH ENVIRONMENT", ".TP", "\\fBZISHI_MODELS\\fR",
            "a folder with sc and tc model folders, searched before the folders beside the "
            "command and the installed ones.",
            ".SH SEE ALSO", ", ".join(f"\\fB{roff(s)}\\fR(1)" for s in see_also)]
    return "\n".join(out) + "\n"


def completion(commands, options_of):
    cases = []
    for name, _, _ in commands:
        flags = " ".join(sorted({n.split(", ")[-1] for n, _, _ in options_of[name]} | {"-h"}))
        with_value = " ".join(n for n, v, _ in options_of[name] if v)
        cases.append(f'    {name}) opts="{flags}"; valued="{with_value}" ;;')
    names = " ".join(c[0] for c in commands)
    return f"""# bash completion of the zishi command (made from its help text)
_zishi() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "{names} help --help --version" -- "$cur"))
    return
  fi
  local opts="" valued=""
  case ${{COMP_WORDS[1]}} in
{chr(10).join(cases)}
    help) COMPREPLY=($(compgen -W "{names}" -- "$cur")); return ;;
  esac
  case " $valued " in
    *" $prev "*)
      case $prev in
        --kind) COMPREPLY=($(compgen -W "0 1 5 10" -- "$cur")) ;;
        --family) COMPREPLY=($(compgen -W "sc tc all" -- "$cur")) ;;
        --models|--out|--charsets) COMPREPLY=($(compgen -d -- "$cur")) ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
      esac
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _zishi zishi
"""


def main(zishi, out_dir):
    overview = run_help(zishi, "--help")
    version = run_help(zishi, "--version").split()[-1]
    commands = parse_overview(overview)
    if not commands:
        sys.exit("make_manual: no commands in the overview")
    os.makedirs(os.path.join(out_dir, "man1"), exist_ok=True)
    options_of = {}
    pages = [f"zishi-{c[0]}" for c in commands]
    for name, _, summary in commands:
        usage, description, options = parse_command(run_help(zishi, "help", name))
        options_of[name] = options
        with open(os.path.join(out_dir, "man1", f"zishi-{name}.1"), "w", encoding="utf-8") as f:
            f.write(page(f"zishi-{name}", summary, usage, description, options, ["zishi"], version))
    head, _, _ = overview.partition("\ncommands:\n")
    usage = head.splitlines()
    tail = overview.partition("\n\n`zishi help")[2]
    description = [("zishi help" + tail.split("Exit status")[0]).replace("`", "").replace("\n", " ")]
    listed = [(f"zishi {n}", v, s) for n, v, s in commands]
    with open(os.path.join(out_dir, "man1", "zishi.1"), "w", encoding="utf-8") as f:
        f.write(page("zishi", "recognise printed Chinese characters", usage, description, listed,
                     pages, version, "COMMANDS"))
    with open(os.path.join(out_dir, "zishi.bash"), "w", encoding="utf-8") as f:
        f.write(completion(commands, options_of))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
