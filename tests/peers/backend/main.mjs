// tests/peers/run backend [--demo] [--port N] [--trusted-origin ORIGIN]...: the
// stand-in backend on 127.0.0.1. Its first line of output is its base address.
// Each --trusted-origin replaces the default trusted origins (the app's and the
// landing site's) with the ones given. SIGUSR1 plays an outage (the port
// refuses connections, every account and record is kept) and SIGUSR2 ends
// it on the same address; each prints "down" or "up" once done.
import { register } from 'tsx/esm/api';

register();
const { startBackend, DEMO_ACCOUNT } = await import('./server.ts');

const args = process.argv.slice(2);
const demo = args.includes('--demo');
const portIndex = args.indexOf('--port');
const port = portIndex >= 0 ? Number(args[portIndex + 1]) : 0;
const trusted = args.flatMap((arg, i) => (arg === '--trusted-origin' && i + 1 < args.length ? [args[i + 1]] : []));

const backend = await startBackend({ demo, port, trustedOrigins: trusted.length ? trusted : undefined });
process.stdout.write(`${backend.url}\n`);
if (demo) process.stderr.write(`[backend] demo account: ${DEMO_ACCOUNT.email}\n`);

const stop = async () => {
  await backend.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// In turn, so a quick down and up cannot overtake each other. While down
// nothing else keeps node running: a timer does.
let outage = Promise.resolve();
let holding = null;
const toggle = (change, word) => {
  outage = outage.then(change).then(() => process.stdout.write(`${word}\n`));
};
process.on('SIGUSR1', () => {
  holding ??= setInterval(() => {}, 1 << 30);
  toggle(backend.goDown, 'down');
});
process.on('SIGUSR2', () => {
  toggle(backend.comeUp, 'up');
  outage = outage.then(() => {
    clearInterval(holding);
    holding = null;
  });
});
