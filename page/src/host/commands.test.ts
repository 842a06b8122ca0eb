// The typed command map against the Host's catalogue (commands.json, which the Host's own test
// compares with its table): same commands, same arguments in the same order, same defaults.
import { describe, expect, it } from 'vitest';
import catalogue from './commands.json';
import { COMMANDS, type Field } from './commands';

interface CatalogueField {
  name: string;
  type: string;
  required: boolean;
  default?: unknown;
  fields?: CatalogueField[];
}

function asCatalogue(fields: Record<string, Field>): CatalogueField[] {
  return Object.entries(fields).map(([name, f]) => ({
    name,
    type: f.type,
    required: f.required,
    ...(f.default !== undefined ? { default: f.default } : {}),
    ...(f.fields ? { fields: asCatalogue(f.fields) } : {}),
  }));
}

const page = Object.entries(COMMANDS).map(([name, spec]) => ({ name, runs: spec.runs, args: asCatalogue(spec.args) }));

describe('the typed command map', () => {
  it('names every command of the Host catalogue and no other', () => {
    expect(page.map((c) => c.name).sort()).toEqual(catalogue.map((c) => c.name).sort());
  });

  it.each(catalogue.map((c) => [c.name, c] as const))('%s has the Host arguments, defaults and ordering', (name, host) => {
    expect(page.find((c) => c.name === name)).toEqual(host);
  });
});
