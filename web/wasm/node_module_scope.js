// Emscripten's loader expects CommonJS under Node; an ES module has neither
// require nor __dirname. The loader requires only Node's own modules, which
// any base path finds, and its folder is never used: the package hands it
// the wasm's bytes itself.
if (typeof process == 'object' && typeof process.versions == 'object' && typeof process.versions.node == 'string') {
  var require = process.getBuiltinModule('module').createRequire(process.cwd() + '/');
  var __dirname = '.';
}
