// kernel
#line 10 x
[attr(1)] fn call(a, (b)) { body { inner } }
STMT x = idx[3] = N;
let t = tmpl<a<b>>(SC x y, z); drop(1, 2); /* M */ "s\"q" 'c'
