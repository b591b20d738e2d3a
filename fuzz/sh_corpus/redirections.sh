0
echo a > o1; echo b >> o1 2>&1; cat < o1
{ echo g; cd /nonexistent; } > o2 2>&1
exec 3> o3; echo x >&3; exec 3>&-
for i in 1 2; do echo $i; break; done >> o1
f() { echo in-f; } > o2
f; cat o2 <o1 >|o3 <>o3
