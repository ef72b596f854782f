(async () => {
  let log = [];
  const r = await Promise.race([lookup('a'), new Promise(() => {})]);
  const s = await Promise.allSettled([lookup('b'), Promise.reject(4)]);
  const f = await lookup('c').finally(() => log.push('fin')).then(v => v * 100);
  return [r, s.map(x => x.status).join('/'), f, log.join()].join(';');
})()
