// The bash, zsh and fish completion scripts. Each script asks the program itself for candidates
// through the completion request (see completion.hpp) and maps the directive bits onto the
// shell's own means: no trailing space, no file-name fallback, file-extension and directory
// filters, kept order.
#include <ostream>
#include <string>

#include "framework/cli/completion.hpp"

namespace vossel::framework::cli {

namespace {

// Replaces every "@PROG@" (program name) and "@FUNC@" (the name as a shell identifier) and
// "@REQUEST@" (the request word) in a script template.
std::string instantiate(std::string script, const std::string& program, bool with_descriptions) {
  std::string func;
  for (char c : program) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    func += word ? c : '_';
  }
  const std::pair<std::string, std::string> substitutions[] = {
      {"@PROG@", program},
      {"@FUNC@", func},
      {"@REQUEST@", with_descriptions ? kCompleteRequest : kCompleteRequestNoDesc},
  };
  for (const auto& [key, value] : substitutions) {
    for (std::size_t at = script.find(key); at != std::string::npos;
         at = script.find(key, at + value.size())) {
      script.replace(at, key.size(), value);
    }
  }
  return script;
}

ErrorPtr write_script(Command& root, std::ostream& out, const char* script,
                      bool with_descriptions) {
  out << instantiate(script, root.name(), with_descriptions);
  out.flush();
  if (!out) return errors::Plain("failed to write completion script");
  return nullptr;
}

// Bash. The words are re-read from COMP_LINE up to the cursor, so "--flag=value" stays one word
// whether or not the bash-completion package is loaded; candidates are trimmed back to the part
// after the last "=" or ":" because bash replaces only the text after such a word break.
constexpr const char* kBash = R"BASH(# bash completion for @PROG@
# Load it with: source <(@PROG@ completion bash)

__@FUNC@_complete() {
    local line=${COMP_LINE:0:$COMP_POINT}
    local -a words
    read -r -a words <<< "$line"
    local typed=""
    if [[ -n $line && $line != *[[:space:]] ]]; then
        typed=${words[${#words[@]}-1]}
        unset 'words[${#words[@]}-1]'
    fi
    (( ${#words[@]} > 0 )) || return

    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1}" "$typed" 2>/dev/null) || return
    local -a lines=()
    local entry
    while IFS='' read -r entry; do lines+=("$entry"); done <<< "$out"
    (( ${#lines[@]} > 0 )) || return
    local directive=${lines[${#lines[@]}-1]#:}
    unset 'lines[${#lines[@]}-1]'
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    (( directive & 1 )) && return
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 4 )) && compopt +o default 2>/dev/null
    (( directive & 32 )) && compopt -o nosort 2>/dev/null

    # The part of the typed word that bash keeps (up to its last "=" or ":").
    local keep=""
    if [[ $typed == *[=:]* ]]; then keep=${typed%"${typed##*[=:]}"}; fi

    if (( directive & 8 )); then
        local ext
        for ext in "${lines[@]}"; do
            [[ -n $ext ]] && COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$typed"))
        done
        COMPREPLY+=($(compgen -d -- "$typed"))
        compopt -o filenames 2>/dev/null
        return
    fi
    if (( directive & 16 )); then
        COMPREPLY=($(compgen -d -- "$typed"))
        compopt -o filenames 2>/dev/null
        return
    fi

    local -a values=() described=()
    local value description width=0
    for entry in "${lines[@]}"; do
        value=${entry%%$'\t'*}
        [[ -n $value && $value == "$typed"* ]] || continue
        values+=("${value#"$keep"}")
        (( ${#value} > width )) && width=${#value}
    done
    (( ${#values[@]} > 0 )) || return

    # Descriptions only when bash lists the choices (second tab) and there is a choice.
    if [[ ${COMP_TYPE:-9} -eq 63 && ${#values[@]} -gt 1 ]]; then
        local columns=${COLUMNS:-80} shown
        for entry in "${lines[@]}"; do
            value=${entry%%$'\t'*}
            [[ -n $value && $value == "$typed"* ]] || continue
            description=""
            [[ $entry == *$'\t'* ]] && description=${entry#*$'\t'}
            if [[ -n $description ]]; then
                printf -v shown '%-*s  (%s)' "$width" "$value" "$description"
            else
                shown=$value
            fi
            (( ${#shown} > columns - 2 )) && shown="${shown:0:columns-5}..."
            described+=("$shown")
        done
        COMPREPLY=("${described[@]}")
    else
        COMPREPLY=("${values[@]}")
    fi
}

complete -o default -F __@FUNC@_complete @PROG@
)BASH";

// Zsh. Registered with compdef when the completion system is loaded; the product may also call
// compdef itself.
constexpr const char* kZsh = R"ZSH(#compdef @PROG@
# zsh completion for @PROG@
# Load it with: source <(@PROG@ completion zsh)

_@FUNC@() {
    local typed=${words[CURRENT]}
    local out
    out=$("${words[1]}" @REQUEST@ "${(@)words[2,CURRENT-1]}" "$typed" 2>/dev/null) || return 1
    local -a lines
    lines=("${(@f)out}")
    (( ${#lines} > 0 )) || return 1
    local directive=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    [[ $directive == <-> ]] || directive=0

    (( directive & 1 )) && return 1
    if (( directive & 8 )); then
        local -a exts
        exts=(${lines:#})
        (( ${#exts} > 0 )) && _files -g "*.(${(j:|:)exts})" && return 0
        _files -/
        return
    fi
    if (( directive & 16 )); then
        _files -/
        return
    fi

    local -a choices
    local entry value description
    for entry in "${lines[@]}"; do
        [[ -n $entry ]] || continue
        value=${entry%%$'\t'*}
        description=""
        [[ $entry == *$'\t'* ]] && description=${entry#*$'\t'}
        value=${value//:/\\:}
        if [[ -n $description ]]; then
            choices+=("${value}:${description}")
        else
            choices+=("${value}")
        fi
    done

    local -a nospace
    (( directive & 2 )) && nospace=(-S '')
    if (( ${#choices} > 0 )); then
        if (( directive & 32 )); then
            _describe -V 'completions' choices "${nospace[@]}" && return 0
        else
            _describe 'completions' choices "${nospace[@]}" && return 0
        fi
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ ${funcstack[1]} == _@FUNC@ ]]; then
    _@FUNC@ "$@"
elif (( $+functions[compdef] )); then
    compdef _@FUNC@ @PROG@
fi
)ZSH";

// Fish. File names are offered by the function itself when the directive allows them, so the
// completion is registered with -f.
constexpr const char* kFish = R"FISH(# fish completion for @PROG@
# Load it with: @PROG@ completion fish | source

function __@FUNC@_bit --argument-names value bit
    test (math "floor($value / 2^$bit) % 2") -eq 1
end

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l typed (commandline -ct)
    set -l out ($tokens[1] @REQUEST@ $tokens[2..-1] "$typed" 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    string match -qr '^[0-9]+$' -- $directive; or set directive 0

    __@FUNC@_bit $directive 0; and return
    if __@FUNC@_bit $directive 3
        for ext in $out
            test -n "$ext"; and __fish_complete_suffix "$typed" ".$ext"
        end
        return
    end
    if __@FUNC@_bit $directive 4
        __fish_complete_directories "$typed"
        return
    end

    set -l shown 0
    for entry in $out
        set -l value (string split -m 1 \t -- $entry)[1]
        test -n "$value"; or continue
        string match -q -- "$typed*" $value; or continue
        printf '%s\n' $entry
        set shown (math $shown + 1)
    end
    if test $shown -eq 0; and not __@FUNC@_bit $directive 2
        __fish_complete_path "$typed"
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)FISH";

}  // namespace

ErrorPtr write_bash_completion(Command& root, std::ostream& out, bool with_descriptions) {
  return write_script(root, out, kBash, with_descriptions);
}

ErrorPtr write_zsh_completion(Command& root, std::ostream& out, bool with_descriptions) {
  return write_script(root, out, kZsh, with_descriptions);
}

ErrorPtr write_fish_completion(Command& root, std::ostream& out, bool with_descriptions) {
  return write_script(root, out, kFish, with_descriptions);
}

}  // namespace vossel::framework::cli
