import { describe, expect, it } from 'vitest';
import { isNewAccount, isValidEmail, isValidName, redirectTarget } from './validation';

describe('e-mail rule', () => {
  it.each([
    ['ada@example.com', true],
    ['ada.lovelace+notes@mail.example.co', true],
    ["o'brien_x-y@sub-1.example.org", true],
    ['a@b.io', true],
    ['ada..l@example.com', false],
    ['ada@example..com', false],
    ['.ada@example.com', false],
    ['ada.@example.com', false],
    ["ada'@example.com", false],
    ['ada@example', false],
    ['ada@example.c', false],
    ['ada@-example.com', false],
    ['ada example@example.com', false],
    ['adä@example.com', false],
    ['', false],
  ])('%s → %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });
});

describe('name rule', () => {
  it.each([
    ['Ada Lovelace', true],
    ['李雷', true],
    ['Zoë 2', true],
    ['محمد', true],
    ['', false],
    ['ada_l', false],
    ['ada.l', false],
    ['a@b', false],
    ['~', false],
  ])('%s → %s', (name, valid) => {
    expect(isValidName(name)).toBe(valid);
  });
});

describe('redirect target', () => {
  it.each([
    ['?redirect=/collection', '/collection'],
    ['?redirect=%2Fhistory%2Fdetail%3Fparent_id%3D1', '/history/detail?parent_id=1'],
    ['?redirect=https://evil.example/', '/transcribe'],
    ['?redirect=//evil.example', '/transcribe'],
    ['?redirect=/\\evil.example', '/transcribe'],
    ['?redirect=collection', '/transcribe'],
    ['', '/transcribe'],
  ])('%s → %s', (search, target) => {
    expect(redirectTarget(search)).toBe(target);
  });
});

describe('new account', () => {
  const now = 1_700_000_000_000;
  it.each([
    [now / 1000 - 30, true],
    [now / 1000 - 120, false],
    [now / 1000 + 300, true],
    [undefined, false],
  ])('createTime %s → %s', (createTime, isNew) => {
    expect(isNewAccount(createTime, now)).toBe(isNew);
  });
});
