'use strict';
// Certificates made with the openssl command-line tool at start: a CA (kept while it is valid, so a
// demo build that trusts <state-dir>/ca.pem keeps working across restarts), a fresh server certificate
// for 127.0.0.1 and localhost signed by it, and a self-signed certificate that nothing trusts.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

function stillValid(cert) {
  try {
    openssl(['x509', '-in', cert, '-noout', '-checkend', String(7 * 86400)]);
    return true;
  } catch {
    return false;
  }
}

const EC = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function makeCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  const ca = path.join(dir, 'ca.pem'), caKey = path.join(dir, 'ca.key');
  if (!(fs.existsSync(ca) && fs.existsSync(caKey) && stillValid(ca))) {
    openssl(['req', '-x509', ...EC, '-keyout', caKey, '-out', ca, '-days', '3650', '-subj', '/CN=Tavro Test Service CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  }
  const key = path.join(dir, 'server.key'), csr = path.join(dir, 'server.csr'), cert = path.join(dir, 'server.pem');
  const ext = path.join(dir, 'server.ext');
  fs.writeFileSync(ext, [
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ].join('\n') + '\n');
  openssl(['req', ...EC, '-keyout', key, '-out', csr, '-subj', '/CN=127.0.0.1'], dir);
  openssl(['x509', '-req', '-in', csr, '-CA', ca, '-CAkey', caKey, '-set_serial', String(Date.now()), '-days', '30',
    '-extfile', ext, '-out', cert], dir);

  const badKey = path.join(dir, 'untrusted.key'), badCert = path.join(dir, 'untrusted.pem');
  openssl(['req', '-x509', ...EC, '-keyout', badKey, '-out', badCert, '-days', '30', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], dir);
  for (const f of [caKey, key, badKey]) fs.chmodSync(f, 0o600);
  return {
    caFile: ca,
    key: fs.readFileSync(key), cert: fs.readFileSync(cert),
    untrustedKey: fs.readFileSync(badKey), untrustedCert: fs.readFileSync(badCert),
  };
}

module.exports = { makeCertificates };
