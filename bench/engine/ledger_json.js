// JSON round trip over records: ledgers stringified, parsed back, checked, and a checksum of
// the text taken with charAt over text that holds non-ASCII names.
const names = ['Åsa', 'Björn', 'Chloé', 'Dmitri', 'Eun-ji', 'François', 'Günther', 'Hana'];
function ledger(seed) {
  const entries = [];
  for (let i = 0; i < 120; i++) {
    entries.push({
      id: seed * 1000 + i,
      owner: names[(seed + i) % names.length],
      amount: ((i * 37 + seed) % 1000) / 10,
      tags: i % 4 === 0 ? ['audit', 'q' + (i % 4)] : [],
      settled: i % 3 === 0,
      note: i % 10 === 0 ? null : 'entry ' + i,
    });
  }
  return { seed, currency: 'EUR', entries };
}
const alphabet = '{}[]",:0123456789abcdefghijklmnopqrstuvwxyzÅöéü';
function checksum(text) {
  let h = 0;
  for (let i = 0; i < text.length; i += 3) h = (h * 31 + alphabet.indexOf(text.charAt(i)) + 2) % 1000003;
  return h;
}
let total = 0;
for (let round = 0; round < 70; round++) {
  const text = JSON.stringify(ledger(round));
  const back = JSON.parse(text);
  let settled = 0;
  for (let i = 0; i < back.entries.length; i++) if (back.entries[i].settled) settled += back.entries[i].amount;
  total += Math.round(settled) + checksum(text) + JSON.stringify(back.entries[round % 120]).length;
}
total
