# bash completion for kavlina: subcommands, their options and values, program files (.dat),
# CSV files (.csv) and serial ports.

_kavlina_ports() {
    local ports=(COM1 COM2 COM3 COM4) p
    for p in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*; do
        [ -e "$p" ] && ports+=("$p")
    done
    if [ -n "${KAVLINA_PORTS-}" ]; then
        local IFS=:
        ports+=($KAVLINA_PORTS)
    fi
    printf '%s\n' "${ports[@]}"
}

# Files with the given extension, and folders to go into.
_kavlina_files() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X "!*.$1" -- "$cur") $(compgen -d -- "$cur"))
    compopt -o filenames 2>/dev/null
}

_kavlina() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD-1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local commands="download upload verify identify station setup ports show export import diff merge git-setup log"
    local device="--port -p --quiet -q --json --trace --force --wait --retries --help"

    if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command="${words[1]}"

    case "$prev" in
        --port|-p) COMPREPLY=($(compgen -W "$(_kavlina_ports)" -- "$cur")); return ;;
        --start) COMPREPLY=($(compgen -W "power button" -- "$cur")); return ;;
        --cycle) COMPREPLY=($(compgen -W "repeat once" -- "$cur")); return ;;
        --speed) COMPREPLY=($(compgen -W "normal fast" -- "$cur")); return ;;
        --end) COMPREPLY=($(compgen -W "last clear" -- "$cur")); return ;;
        --steps|--retries) return ;;
        --in) compopt -o dirnames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --trace) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --output|-o)
            case "$command" in
                import|upload|merge) _kavlina_files dat ;;
                *) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
            esac
            return ;;
    esac
    # --color=WHEN: one word with bash-completion, three (--color, =, WHEN) without it.
    if [ "$command" = diff ] && [[ "$cur" == --color=* ]]; then
        COMPREPLY=($(compgen -P --color= -W "auto always never" -- "${cur#--color=}"))
        return
    fi
    if [ "$command" = diff ] && { [ "$prev" = = ] && [ "${words[cword-2]}" = --color ] || [ "$prev" = --color= ]; }; then
        COMPREPLY=($(compgen -W "auto always never" -- "${cur#=}"))
        return
    fi

    local options
    case "$command" in
        download) options="$device --verify --setup --start --cycle --speed --end --log --operator" ;;
        upload) options="$device --output -o --steps" ;;
        verify) options="$device --log --operator" ;;
        identify) options="$device --in --log" ;;
        station) options="--port -p --json --help --operator --log --stop-after --start --cycle --speed --end" ;;
        setup) options="$device --start --cycle --speed --end" ;;
        ports) options="--json --help" ;;
        show) options="--json --help" ;;
        export) options="--csv --text --html --svg --output -o --force --help" ;;
        import) options="--output -o --force --help" ;;
        diff) options="--json --color= --help" ;;
        merge) options="--output -o --ours --theirs --force --help" ;;
        git-setup) options="--print --help" ;;
        log) options="--csv --since --device --failed --help" ;;
        *) return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ "${COMPREPLY[0]-}" == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    case "$command" in
        download|verify|station|show|export|diff|merge) _kavlina_files dat ;;
        import) _kavlina_files csv ;;
    esac
}
complete -F _kavlina kavlina
