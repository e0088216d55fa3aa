# bash completion of davore: its options, a folder after the options that
# write into one, and recording files everywhere else.

_davore() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # After "--" every word is a file.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
        fi
    done

    case $prev in
        --csv | --netcdf | --report)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0
            ;;
        --calibration)
            # A JSON file.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        --names)
            mapfile -t COMPREPLY < <(compgen -W "base path" -- "$cur")
            return 0
            ;;
        -e)
            # A number: offer the default.
            mapfile -t COMPREPLY < <(compgen -W "0.02" -- "$cur")
            return 0
            ;;
        --density)
            mapfile -t COMPREPLY < <(compgen -W "1025" -- "$cur")
            return 0
            ;;
        --dive-threshold)
            mapfile -t COMPREPLY < <(compgen -W "1" -- "$cur")
            return 0
            ;;
        --dive-min-seconds)
            mapfile -t COMPREPLY < <(compgen -W "10" -- "$cur")
            return 0
            ;;
        --threads)
            # A count: offer the processors this shell may use.
            mapfile -t COMPREPLY < <(compgen -W "1 $(nproc 2>/dev/null)" -- "$cur")
            return 0
            ;;
        --zoc-window)
            mapfile -t COMPREPLY < <(compgen -W "6" -- "$cur")
            return 0
            ;;
        --dba-window)
            mapfile -t COMPREPLY < <(compgen -W "2" -- "$cur")
            return 0
            ;;
        --from | --to)
            # A time of the user's own.
            COMPREPLY=()
            return 0
            ;;
        --attr)
            # KEY=VALUE of the user's own.
            COMPREPLY=()
            return 0
            ;;
        --surface-bar)
            # A pressure of the recording's own: nothing to offer.
            COMPREPLY=()
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-d -t -s -p -e -h --csv --netcdf --report --summary --json --names --euler --dba --dba-window --calibration --attr --from --to --density --surface-bar --dive-threshold --dive-min-seconds --zoc-window --deployment --threads --help --version" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
}

# zarnsim: its options, and files for the manifest and the output.
_zarnsim() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        -m | -o)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        --deployment)
            compopt -o dirnames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0
            ;;
        -s | -r | -S | -M | -g | -j | --days | --drift | --files)
            COMPREPLY=()
            return 0
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "-s -r -S -M -g -j -m -o -h --help --deployment --days --drift --files" -- "$cur")
    return 0
}

complete -F _davore davore
complete -F _zarnsim zarnsim
