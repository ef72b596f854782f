// Runs the program file named by the first argument as a classic script in node and prints
// String() of its completion value (the value of its final expression statement): what
// quindle-run prints of the root value. A promise result is printed once it has settled (its
// value), as quindle-run drives an async program to its end. The program file is the same for
// both engines.
const fs = require('fs');
const vm = require('vm');
const file = process.argv[2];
const result = vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
Promise.resolve(result).then(
  (value) => process.stdout.write(String(value) + '\n'),
  (error) => {
    process.stderr.write(String(error) + '\n');
    process.exitCode = 1;
  });
