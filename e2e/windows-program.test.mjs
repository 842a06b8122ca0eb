// The Windows program as a file: a window program (no console) with its icon, version information
// and manifest, no direct link to DPI functions older Windows 10 lacks, and signatures that verify
// when the build is given a certificate (here a test certificate made for the run).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot, windowsBuildDir, windowsProgram } from './lib/serve.mjs';

const program = windowsProgram[1];
const shipped = join(windowsBuildDir, 'ship', 'quvera.exe');
const skip = !existsSync(program) && 'build-windows/bin/quvera.exe is not built (make windows)';
const work = mkdtempSync(join(tmpdir(), 'quvera-sign-'));
after(() => rmSync(work, { recursive: true, force: true }));

function run(command, args, { env = {}, input } = {}) {
  const r = spawnSync(command, args, { env: { ...process.env, ...env }, encoding: 'utf8', input, timeout: 120_000, maxBuffer: 64 << 20 });
  return { status: r.status, out: `${r.stdout ?? ''}${r.stderr ?? ''}${r.error ?? ''}` };
}
function ok(command, args, options) {
  const r = run(command, args, options);
  assert.equal(r.status, 0, `${command} ${args.join(' ')}: ${r.out}`);
  return r.out;
}

const version = /project\(quvera VERSION (\d+)\.(\d+)\.(\d+)/.exec(readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8'));

test('quvera.exe is a window program with its icon, version information and manifest', { skip }, () => {
  const headers = ok('x86_64-w64-mingw32-objdump', ['-p', program]);
  assert.match(headers, /Subsystem\s+00000002\s+\(Windows GUI\)/);
  // Looked up at run time: linked directly, the program would not start before Windows 10 1703.
  for (const fn of ['SetProcessDpiAwarenessContext', 'SetThreadDpiAwarenessContext', 'GetDpiForWindow', 'GetSystemMetricsForDpi'])
    assert.ok(!new RegExp(`\\b${fn}\\b`).test(headers), `${fn} is imported`);

  const resources = ok('x86_64-w64-mingw32-windres', ['-i', program, '-O', 'rc']);
  assert.match(resources, /RT_GROUP_ICON/);
  assert.match(resources, new RegExp(`FILEVERSION ${version[1]}, ?${version[2]}, ?${version[3]}, ?0`));
  assert.match(resources, /"ProductName", "Quvera"/);
  // The manifest is kept as its text.
  const bytes = readFileSync(program).toString('latin1');
  for (const setting of ['PerMonitorV2', '<activeCodePage', 'UTF-8</activeCodePage>', 'Microsoft.Windows.Common-Controls'])
    assert.ok(bytes.includes(setting), `manifest lacks ${setting}`);
});

/** A self-signed code-signing certificate in a PKCS#12 file, as CI makes one. */
function certificate(name, password) {
  const key = join(work, `${name}.key`);
  const cert = join(work, `${name}.pem`);
  const p12 = join(work, `${name}.p12`);
  ok('openssl', [
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-keyout',
    key,
    '-out',
    cert,
    '-days',
    '2',
    '-subj',
    `/CN=${name}`,
    '-addext',
    'extendedKeyUsage=codeSigning',
  ]);
  ok('openssl', ['pkcs12', '-export', '-inkey', key, '-in', cert, '-out', p12, '-passout', `pass:${password}`]);
  return { cert, p12, password };
}

const signer = join(repoRoot, 'scripts', 'windows-sign.sh');
const verify = (file, ca) => run('osslsigncode', ['verify', '-CAfile', ca, '-in', file]);

test(
  'the program and the installer are signed with the configured certificate and verify',
  { skip: skip || (!existsSync(shipped) && 'the installer is not built') },
  () => {
    const ours = certificate('Quvera Test Signing', 'pa ss "word"');
    const theirs = certificate('Someone Else', 'x');
    const env = { QUVERA_SIGN_PKCS12: ours.p12, QUVERA_SIGN_PASSWORD: ours.password };

    const exe = join(work, 'quvera.exe');
    copyFileSync(shipped, exe);
    // Without a certificate the build leaves the program as it is.
    ok(signer, [exe], { env: { QUVERA_SIGN_PKCS12: '' } });
    assert.notEqual(verify(exe, ours.cert).status, 0, 'an unsigned program verifies');

    ok(signer, [exe], { env });
    const checked = verify(exe, ours.cert);
    assert.equal(checked.status, 0, checked.out);
    assert.match(checked.out, /Signature verification: ok/);
    // A signature is only as good as whose it is.
    assert.notEqual(verify(exe, theirs.cert).status, 0, 'verified against a certificate that did not sign it');
    // A wrong password fails the build instead of shipping an unsigned program.
    const other = join(work, 'other.exe');
    copyFileSync(shipped, other);
    const refused = run(signer, [other], { env: { ...env, QUVERA_SIGN_PASSWORD: 'wrong' } });
    assert.notEqual(refused.status, 0);
    assert.notEqual(verify(other, ours.cert).status, 0);

    // The installer as the build makes it, signed (and its uninstaller) by makensis through the script.
    const setup = join(work, 'quvera-setup.exe');
    ok(
      'makensis',
      [
        '-V2',
        `-DVERSION=${version.slice(1).join('.')}`,
        `-DPROGRAM_DIR=${join(windowsBuildDir, 'ship')}`,
        `-DOUTFILE=${setup}`,
        `-DICON=${join(repoRoot, 'page', 'public', 'favicon.ico')}`,
        `-DSIGN=${signer}`,
        join(repoRoot, 'scripts', 'windows-installer.nsi'),
      ],
      { env },
    );
    const installer = verify(setup, ours.cert);
    assert.equal(installer.status, 0, installer.out);
    assert.match(installer.out, /Signature verification: ok/);
  },
);
