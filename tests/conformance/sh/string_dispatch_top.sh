cmd=build
if [ $cmd = test ]; then echo testing; elif [ $cmd = build ]; then echo building; else echo what; fi
cmd=deploy
if [ $cmd = test ]; then echo testing; elif [ $cmd = build ]; then echo building; else echo what $cmd; fi
