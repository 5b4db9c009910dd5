# bash completion for vireloop-cli (loaded by the bash-completion package).
# Options in the order of --help; a test checks that every option of --help
# is here.

_vireloop_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -m | --method)
            COMPREPLY=($(compgen -W 'zlib 7zip zopfli libdeflate' -- "$cur"))
            return
            ;;
        -O | --optimize)
            COMPREPLY=($(compgen -W '1 2 3' -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir png
            return
            ;;
        -d | --output-dir)
            _filedir -d
            return
            ;;
        -i | --iterations | --max-memory | --threads)
            # A number or a size: nothing to offer.
            return
            ;;
        -h | --help | -V | --version)
            return
            ;;
    esac
    $split && return

    # After "--" every word is an input.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir '@(gif|png|apng)'; return; }
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output -d --output-dir -f --force
            -n --no-clobber --if-smaller --in-place --strip -m --method -i --iterations
            -O --optimize --merge-frames
            --keep-palette --max-memory --threads --verify --no-verify --info
            --json -q --quiet -v --verbose -h --help -V --version --' -- "$cur"))
        return
    fi
    _filedir '@(gif|png|apng)'
} &&
    complete -F _vireloop_cli vireloop-cli

# ex: filetype=sh
