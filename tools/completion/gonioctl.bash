# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion of gonioctl: global options, commands (several may follow
# each other) and each command's actions and options.
_gonioctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="angles update check limits drive home encoder manual shutter attenuator
                    detector generator stage reset stop error demo"
    local globals="--port --device --type --trace --sim --time-scale --stage --json --help --version"

    case $prev in
        --port) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
        --type) COMPREPLY=($(compgen -W "2 3 4" -- "$cur")); return ;;
        --trace) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
        --device)
            COMPREPLY=($(compgen -W "/dev/ttyS0 /dev/ttyUSB0 socket:// rfc2217://" -- "$cur")
                       $(compgen -f -- "$cur"))
            return ;;
        --time-scale | --speed | --timeout | --count | --count-value | --readings | --lead | \
        --trail | --flags | --delay | --selector | --params | --2theta | --omega | --phi | \
        --chi | --coupled)
            return ;;
    esac

    # The command the word belongs to: the last command name before it
    # ("stage update" and "stage limits" are the stage's own actions).
    local i word command="" before=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " $commands " == *" $word "* && $before != stage ]]; then
            command=$word
        fi
        before=$word
    done

    local words
    case $command in
        "") words="$globals $commands" ;;
        check) words="--selector" ;;
        limits) words="get set --full --2theta --omega --phi --chi --coupled" ;;
        drive) words="--speed --oscillate --rotate-phi --gate --shutter --attenuator --rewind
                      --count --count-value --readings --lead --trail --flags --timeout --no-wait" ;;
        home) words="2theta omega phi chi --speed" ;;
        encoder) words="2theta omega phi chi" ;;
        manual) words="--speed --params" ;;
        shutter) words="open close status --delay --no-wait" ;;
        attenuator) words="in open close status --delay --no-wait" ;;
        detector) words="on off gate expose attenuated --no-wait" ;;
        generator) words="get set" ;;
        stage) words="get set limits update --speed --no-wait" ;;
        reset) words="--soft" ;;
        error) words="--code" ;;
        *) words="" ;;
    esac
    # Another command may follow, except after the demo, which runs alone.
    [[ -n $command && $command != demo ]] && words="$words $commands"
    COMPREPLY=($(compgen -W "$words" -- "$cur" | sort -u))
}
complete -F _gonioctl gonioctl
