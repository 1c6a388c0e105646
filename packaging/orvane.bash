# bash completion for orvane
_orvane() {
  local cur prev words cword
  _init_completion || return

  local commands="serve scan execute folders exclusions history recovery restore stats settings check-updates invoke auto --version --help --screenshot"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi

  case $prev in
    --port | --max-depth | --older-than | --select)
      return ;;
    --lang)
      COMPREPLY=($(compgen -W "en zh-CN ja ko ar hi" -- "$cur"))
      return ;;
    --screenshot)
      _filedir png
      return ;;
  esac

  case ${words[1]} in
    serve) COMPREPLY=($(compgen -W "--port --open" -- "$cur")) ;;
    scan)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--demo --json --all --max-depth --older-than --lang --record --last" -- "$cur"))
      else
        _filedir -d
      fi ;;
    execute)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--select --json" -- "$cur"))
      else
        _filedir json
      fi ;;
    folders | exclusions)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "add remove --json" -- "$cur"))
      else
        _filedir -d
      fi ;;
    history | recovery | restore | stats | check-updates)
      COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
    settings)
      COMPREPLY=($(compgen -W "--json safeModeOnly= includeHiddenRoots= quarantineRetentionDays= preferDemoData= followSystemLanguage= language=" -- "$cur"))
      [[ ${COMPREPLY-} == *= ]] && compopt -o nospace ;;
    invoke)
      [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "bootstrap_payload run_scan execute_plan restore_recovery_item usage_stats update_settings check_for_updates" -- "$cur")) ;;
  esac
} && complete -F _orvane orvane
