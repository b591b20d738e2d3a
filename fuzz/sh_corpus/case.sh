0
for w in abc x.c '*' '' -n; do
  case $w in
    a*|b?) echo a;;
    *.[ch]) echo src ;;
    '*') echo star;;
    "") echo empty;;
    (-*) echo opt;;
    *) echo other
  esac
done
case x in esac
