const first = lookup('s');
(async () => first + (await lookup('t')) + (await lookup('u')))()
