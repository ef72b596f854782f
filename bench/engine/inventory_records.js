// Object records and for-in: records built as literals, grouped by a key into an object used
// as a dictionary, totals read back through for-in and Object.keys.
const categories = ['tools', 'paint', 'garden', 'lumber', 'electric', 'plumbing'];
function makeItem(i) {
  return {
    sku: 'S' + i,
    category: categories[i % categories.length],
    price: (i % 97) + 0.5,
    stock: (i * 7) % 23,
    discount: i % 5 === 0 ? 0.1 : 0,
  };
}
function summarize(items) {
  const byCategory = {};
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    let bucket = byCategory[item.category];
    if (bucket === undefined) {
      bucket = { count: 0, value: 0, empty: 0 };
      byCategory[item.category] = bucket;
    }
    bucket.count += 1;
    bucket.value += item.price * item.stock * (1 - item.discount);
    if (item.stock === 0) bucket.empty += 1;
  }
  return byCategory;
}
let grand = 0;
for (let round = 0; round < 420; round++) {
  const items = [];
  for (let i = 0; i < 2000; i++) items.push(makeItem(i + round));
  const summary = summarize(items);
  for (const key in summary) {
    const s = summary[key];
    for (const field in s) grand += s[field] > 100 ? 1 : 0;
    grand += Math.floor(s.value) % 1000;
  }
  grand += Object.keys(summary).length;
}
grand
