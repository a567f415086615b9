# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for quorvex: commands, options, and file names where a file is expected
# (only images, and folders to reach them, where an image is expected).

# Adds the images and folders that start with $1 to COMPREPLY.
_quorvex_images() {
  local f
  local -a names
  mapfile -t names < <(compgen -f -- "$1")
  for f in "${names[@]}"; do
    if [[ -d $f ]]; then
      COMPREPLY+=("$f")
      continue
    fi
    case ${f,,} in
      *.jpg | *.jpeg | *.png | *.gif | *.bmp) COMPREPLY+=("$f") ;;
    esac
  done
}

# Adds every file and folder that starts with $1 to COMPREPLY.
_quorvex_files() {
  local -a names
  mapfile -t names < <(compgen -f -- "$1")
  COMPREPLY+=("${names[@]}")
}

_quorvex() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="hide extract check capacity"
  local options="-o --output -f --force --json --password-file --stream-password-file
    --advanced --rsd-password-file --header --rsd --no-rsd --lzma-level --lzma-dict --lzma-fb
    -v --verbose -h --help --version --open"
  # File names are quoted and folders get their slash only in a real completion.
  case $prev in
    -o | --output | --password-file | --stream-password-file | --rsd-password-file)
      compopt -o filenames 2>/dev/null
      _quorvex_files "$cur"
      ;;
    --open)
      compopt -o filenames 2>/dev/null
      _quorvex_images "$cur"
      ;;
    --lzma-level)
      mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")
      ;;
    --header | --lzma-dict | --lzma-fb) ;;
    *)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      else
        # The command and the position of the word among the arguments after it; an option's
        # value is no argument.
        local command= position=0 i word
        for ((i = 1; i < COMP_CWORD; i++)); do
          word=${COMP_WORDS[i]}
          case $word in
            -o | --output | --password-file | --stream-password-file | --rsd-password-file | \
              --header | --lzma-level | --lzma-dict | --lzma-fb | --open)
              ((i++))
              ;;
            -*) ;;
            *)
              if [[ -z $command ]]; then
                command=$word
              else
                ((position++))
              fi
              ;;
          esac
        done
        compopt -o filenames 2>/dev/null
        case $command in
          "")
            # A single image with no command opens it in the window.
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            _quorvex_images "$cur"
            ;;
          hide)
            # COVER, then PAYLOAD, which may be any file.
            if ((position == 0)); then
              _quorvex_images "$cur"
            else
              _quorvex_files "$cur"
            fi
            ;;
          extract | check | capacity) _quorvex_images "$cur" ;;
        esac
      fi
      ;;
  esac
  return 0
}

complete -F _quorvex quorvex
