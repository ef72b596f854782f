// Runs the program file named by the first argument as a classic script in node and prints
// String() of its completion value (the value of its final expression statement): what
// quindle-run prints of the root value. The program file is the same for both engines.
const fs = require('fs');
const vm = require('vm');
const file = process.argv[2];
const result = vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
process.stdout.write(String(result) + '\n');
