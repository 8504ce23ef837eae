// tests/peers/run backend [--demo] [--port N] [--trusted-origin ORIGIN]...: the
// stand-in backend on 127.0.0.1. Its first line of output is its base address.
// Each --trusted-origin replaces the default trusted origins (the app's and the
// landing site's) with the ones given.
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
