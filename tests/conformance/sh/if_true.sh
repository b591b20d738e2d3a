if true; then echo yes; fi
if true; then echo again; else echo never; fi
